// The stream engine against the loopback stream server, heard through the
// capture sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "core/AppCore.h"
#include "engine/Player.h"
#include "engine/Recorder.h"
#include "platform/media/AudioSession.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"

using namespace kvn;
using namespace kvn::test;

namespace {

struct Media {
    TempDir dir;
    std::string longMp3, shortMp3, aac;
    long longMp3Size = 0;
};
// Created once for the suite and shared by its tests, so the six-second tone is encoded a single
// time. Files that a test adds to this directory stay there for the tests that follow.
Media* gMedia = nullptr;

// Returns -1 when stat fails, so a missing file fails a size check instead of passing for an empty
// one.
long fileSize(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// Keeps the sequence of states the player reports. Polling state() can miss a state that lasts a
// moment, while the log still holds it. The mutex lets the observer append on one thread while the
// test reads on another.
class StateLog {
public:
    void attach(Player& p) {
        p.setStateObserver([this](PlayerState s) {
            std::lock_guard<std::mutex> lk(m_);
            states_.push_back(s);
        });
    }
    // Returns a copy made under the lock, as plain ints so a test can compare it with a list of
    // numbers.
    std::vector<int> states() const {
        std::lock_guard<std::mutex> lk(m_);
        return std::vector<int>(states_.begin(), states_.end());
    }
    bool saw(PlayerState s) const {
        // Walks the copy that states() returns and takes no lock here: std::mutex is not
        // recursive, so holding m_ during that call would deadlock.
        for (int x : states())
            if (x == s) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lk(m_);
        states_.clear();
    }

private:
    mutable std::mutex m_;
    std::vector<PlayerState> states_;
};

class PlayerEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gMedia = new Media();
        gMedia->longMp3 = makeTone(gMedia->dir.path(), "tone.mp3", 440, 6.0, "mp3");
        gMedia->longMp3Size = fileSize(gMedia->longMp3);
    }
    static void TearDownTestSuite() {
        delete gMedia;
        gMedia = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp skips the test body but still runs TearDown, which is why
        // TearDown has to cope with a null player.
        ASSERT_FALSE(gMedia->longMp3.empty());
        server = std::make_unique<StreamServer>(gMedia->dir.path());
        ASSERT_TRUE(server->ok());
        player = std::make_shared<Player>();
        // MP3 is the default for the tests; one that needs another type sets the hint again before
        // it calls playUrl.
        player->setFileTypeHintOverride(kAudioFileMP3Type);
        // Attached before anything plays, so the log starts with the first transition.
        log.attach(*player);
    }
    void TearDown() override {
        // Null when SetUp failed early or when a test has released the player itself.
        if (player) {
            player->stop();
            runMainUntil([&] { return player->state() == PlayerStateIdle || player->state() == PlayerStateStopped; }, 5);
            // The observer holds a raw pointer to log. Members are destroyed in reverse order, so
            // log goes before player and must be detached from it first.
            player->setStateObserver(nullptr);
        }
        spinMain(0.05);
    }
    void playUrl(const std::string& path) {
        player->setUrl(server->url(path));
        player->play();
    }
    // Runs the main loop until the current state is s, and returns false on timeout. It looks at
    // the present state, so a state that was passed through quickly has to be looked up in the
    // log.
    bool waitState(PlayerState s, double seconds = 10) {
        return runMainUntil([&] { return player->state() == s; }, seconds);
    }

    std::unique_ptr<StreamServer> server;
    std::shared_ptr<Player> player;
    StateLog log;
};

}  // namespace

TEST_F(PlayerEngine, PlaysAStreamToItsEndCountsEveryByteAndStopsWithoutError) {
    TempDir home(TempDir::Home);
    auto core = std::make_shared<AppCore>();
    AppCore::setInstance(core);
    CaptureScope cap(4.0);
    // The counter is read before playback starts, so the difference further down is the traffic of
    // this stream alone.
    int64_t before = core->traffic_wlan_current();

    playUrl("/media/tone.mp3");
    ASSERT_TRUE(waitState(PlayerStatePlaying));
    // Stopped is looked up in the log because the player moves on from it to Idle, where this wait
    // ends.
    ASSERT_TRUE(runMainUntil([&] { return log.saw(PlayerStateStopped) && player->state() == PlayerStateIdle; }, 10));

    EXPECT_EQ(player->errorCode(), PlayerErrorNone);
    EXPECT_EQ(player->stopReason(), StopReasonEndOfStream);
    // The whole sequence is compared, so a state that is skipped, repeated or out of order fails
    // the test.
    std::vector<int> expected = {1, 2, 3, 4, 6, 7, 0};
    EXPECT_EQ(log.states(), expected);
    // The request has no loop parameter, so the file is sent once and the count must match its
    // size on disk exactly.
    EXPECT_EQ(core->traffic_wlan_current() - before, gMedia->longMp3Size);
    AudioStreamBasicDescription f = player->audioFormat();
    EXPECT_EQ(f.mFormatID, kAudioFormatMPEGLayer3);
    EXPECT_EQ(f.mSampleRate, 44100);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(f.mFramesPerPacket, 1152u);

    AudioReport r = analyseCapture(cap.sink->snapshot(), 440);
    EXPECT_GT(r.toneRatio, 0.5);
    EXPECT_GT(r.rms, 1000);
    EXPECT_LT(r.longestGapMs, 100);
    EXPECT_GT(r.audibleSeconds, 5.0);   // the whole 6 s file played out
    AppCore::setInstance(nullptr);
}

TEST_F(PlayerEngine, AdtsAacStreamPlaysItsTone) {
    ASSERT_FALSE(makeTone(gMedia->dir.path(), "tone.aac", 660, 3.0, "aac").empty());
    CaptureScope cap(4.0);
    // Replaces the MP3 hint from SetUp, and has to come before play starts.
    player->setFileTypeHintOverride(kAudioFileAAC_ADTSType);
    playUrl("/media/tone.aac?loop=1");
    ASSERT_TRUE(waitState(PlayerStatePlaying));
    // 44100 * 2 is 88200 frames, two seconds of sound at 44.1 kHz. The looped stream keeps the
    // three-second file from ending during the capture.
    ASSERT_TRUE(runMainUntil([&] { return cap.sink->realFrames() > 44100 * 2; }, 10));
    AudioReport r = analyseCapture(cap.sink->snapshot(), 660);
    EXPECT_EQ(player->audioFormat().mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_GT(r.toneRatio, 0.5);
    EXPECT_GT(r.rms, 1000);
    EXPECT_LT(r.longestGapMs, 100);
}

TEST_F(PlayerEngine, StreamEndingBeforeFifteenBuffersRaisesAudioDataNotFound) {
    ASSERT_FALSE(makeTone(gMedia->dir.path(), "short.mp3", 440, 0.5, "mp3").empty());
    CaptureScope cap(4.0);
    playUrl("/media/short.mp3");
    // Waits for the error and not for Idle, since a player that has not started is idle too.
    ASSERT_TRUE(runMainUntil([&] { return player->errorCode() != PlayerErrorNone; }, 10));
    EXPECT_EQ(player->errorCode(), PlayerErrorAudioDataNotFound);
    ASSERT_TRUE(waitState(PlayerStateIdle));
    EXPECT_FALSE(log.saw(PlayerStateWaitingForQueueStart));
    EXPECT_FALSE(cap.sink->hasFirstAudio());
}

// Live streams that end: a clean close plays out what is queued without an
// error; a reset is a read error and stops at once with 7.
TEST_F(PlayerEngine, ServerCloseWhilePlayingPlaysOutResetRaisesAnError) {
    struct Case {
        const char* query;
        PlayerErrorCode error;
        PlayerStopReason reason;
    } cases[] = {
        {"/media/tone.mp3?loop=1&close_after=120000", PlayerErrorNone, StopReasonEndOfStream},
        {"/media/tone.mp3?loop=1&reset_after=120000", PlayerErrorAudioDataNotFound, StopReasonError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        CaptureScope cap(8.0);
        // Without this, the Stopped logged by the first case would already satisfy the log check
        // in the second.
        log.clear();
        playUrl(c.query);
        ASSERT_TRUE(waitState(PlayerStatePlaying));
        ASSERT_TRUE(runMainUntil([&] { return log.saw(PlayerStateStopped) && player->state() == PlayerStateIdle; }, 10));
        EXPECT_EQ(player->errorCode(), c.error);
        EXPECT_EQ(player->stopReason(), c.reason);
        player->stop();   // clears the code for the next case
    }
}

TEST_F(PlayerEngine, UnderrunPausesAsBufferingAndRestartsWithoutWaitingForQueueStart) {
    // Enough burst to start, then a trickle slower than the (8x) playback.
    CaptureScope cap(8.0);
    playUrl("/media/tone.mp3?loop=1&burst=40000&rate=24000");
    ASSERT_TRUE(waitState(PlayerStatePlaying));
    ASSERT_TRUE(waitState(PlayerStateBuffering, 10));
    // Drops the states of the first start, so the check below covers the restart alone.
    log.clear();
    ASSERT_TRUE(waitState(PlayerStatePlaying, 10));
    EXPECT_FALSE(log.saw(PlayerStateWaitingForQueueStart));
    EXPECT_EQ(player->errorCode(), PlayerErrorNone);
}

TEST_F(PlayerEngine, PauseDropsTheConnectionAndResumeReconnects) {
    CaptureScope cap(8.0);
    playUrl("/media/tone.mp3?loop=1");
    ASSERT_TRUE(waitState(PlayerStatePlaying));
    player->pause();
    // Checked with no turn of the main loop in between, so pause() must have changed the state by
    // the time it returns.
    EXPECT_EQ(player->state(), PlayerStatePaused);
    EXPECT_EQ(server->requestCount("/media/tone.mp3"), 1);
    log.clear();
    player->resume();
    ASSERT_TRUE(waitState(PlayerStatePlaying));
    // After the leading 0 come the same 1, 2, 3, 4 as in a first start: resuming goes through the
    // full start sequence again.
    std::vector<int> expected = {0, 1, 2, 3, 4};
    EXPECT_EQ(log.states(), expected);
    // The count going from 1 to 2 shows that resume opened a new connection.
    EXPECT_EQ(server->requestCount("/media/tone.mp3"), 2);
}

// stop() from each state returns within its bound, leaves no error, and the
// engine can start again.
TEST_F(PlayerEngine, StopFromEveryStateReturnsPromptly) {
    CaptureScope cap(1.0);
    struct Case {
        const char* name;
        // Brings the player into the state under test. The cases share one player, so each later
        // case also starts it again after a stop.
        std::function<void()> reach;
    } cases[] = {
        {"idle", [] {}},
        {"starting", [&] { playUrl("/media/tone.mp3?loop=1"); runMainUntil([&] { return player->state() == PlayerStateStartingThread; }, 5); }},
        {"waiting for data (silent server)", [&] { playUrl("/silent"); waitState(PlayerStateWaitingForData); }},
        {"playing", [&] { playUrl("/media/tone.mp3?loop=1"); waitState(PlayerStatePlaying); }},
        {"blocked on a full queue", [&] { playUrl("/media/tone.mp3?loop=1"); waitState(PlayerStatePlaying); spinMain(0.5); }},
        {"paused", [&] { playUrl("/media/tone.mp3?loop=1"); waitState(PlayerStatePlaying); player->pause(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach();
        // The clock starts after reach(), so the time needed to get into the state is not counted.
        auto t0 = std::chrono::steady_clock::now();
        player->stop();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(took, Player::kStopWaitSeconds + 0.5);
        EXPECT_TRUE(player->state() == PlayerStateIdle || player->state() == PlayerStateStopped) << player->state();
        EXPECT_EQ(player->errorCode(), PlayerErrorNone);
        // The next case calls play() on the same player, so the loop waits here until it has left
        // Stopping.
        ASSERT_TRUE(runMainUntil([&] { return player->state() != PlayerStateStopping; }, 2));
    }
    playUrl("/media/tone.mp3?loop=1");
    EXPECT_TRUE(waitState(PlayerStatePlaying));
}

TEST_F(PlayerEngine, InterruptionEndResumesOnlyWhatTheInterruptionPaused) {
    CaptureScope cap(8.0);
    playUrl("/media/tone.mp3?loop=1");
    ASSERT_TRUE(waitState(PlayerStatePlaying));
    AudioSession::shared().beginInterruption();
    spinMain(0.05);
    EXPECT_EQ(player->state(), PlayerStatePaused);
    AudioSession::shared().endInterruption();
    ASSERT_TRUE(waitState(PlayerStatePlaying));

    // Paused by the user: the end of an interruption leaves it paused.
    player->pause();
    AudioSession::shared().beginInterruption();
    AudioSession::shared().endInterruption();
    // Gives an unwanted resume 0.3 seconds to show itself; checking straight away could pass
    // before it happened.
    spinMain(0.3);
    EXPECT_EQ(player->state(), PlayerStatePaused);
}

TEST_F(PlayerEngine, InterruptionsReachTheEngineThatStartedLast) {
    CaptureScope cap(8.0);
    playUrl("/media/tone.mp3?loop=1");
    ASSERT_TRUE(waitState(PlayerStatePlaying));
    player->stop();
    auto second = std::make_shared<Player>();
    second->setFileTypeHintOverride(kAudioFileMP3Type);
    second->setUrl(server->url("/media/tone.mp3?loop=1"));
    second->play();
    ASSERT_TRUE(runMainUntil([&] { return second->state() == PlayerStatePlaying; }, 10));
    // Released after the second engine has started, so the checks below would fail if destroying
    // the first one cut the second off from interruptions.
    player.reset();   // the first engine is released
    AudioSession::shared().beginInterruption();
    spinMain(0.05);
    EXPECT_EQ(second->state(), PlayerStatePaused);
    AudioSession::shared().endInterruption();
    EXPECT_TRUE(runMainUntil([&] { return second->state() == PlayerStatePlaying; }, 10));
    // TearDown stops the fixture's player and does not know this one, so it is stopped here.
    second->stop();
}

TEST_F(PlayerEngine, FileTypeTheParserCannotOpenRaisesOpenFailed) {
    // The hint says WAVE while the stream is MP3, so the failure comes from opening the parser and
    // not from the connection.
    player->setFileTypeHintOverride(kAudioFileWAVEType);
    playUrl("/media/tone.mp3");
    ASSERT_TRUE(runMainUntil([&] { return player->errorCode() != PlayerErrorNone; }, 5));
    EXPECT_EQ(player->errorCode(), PlayerErrorFileStreamOpenFailed);
    EXPECT_TRUE(waitState(PlayerStateIdle));
}

// While a recording runs, the parsed packets go to the recorder unchanged.
TEST_F(PlayerEngine, PacketsReachTheRecorderWhileItRecords) {
    CaptureScope cap(8.0);
    playUrl("/media/tone.mp3?loop=1");
    ASSERT_TRUE(waitState(PlayerStatePlaying));
    TempDir out;
    std::string file = out.file("rec.mp3");
    // Recording starts once the player is playing, because the recorder is given the format found
    // in the stream.
    ASSERT_TRUE(Recorder::instance().startRecord(player->audioFormat(), file, kAudioFileMP3Type));
    size_t startFrames = cap.sink->realFrames();
    // Waits for 44100 more frames, one second of sound, which takes about an eighth of a second at
    // 8x playback.
    ASSERT_TRUE(runMainUntil([&] { return cap.sink->realFrames() > startFrames + 44100; }, 10));
    EXPECT_TRUE(Recorder::instance().stopRecord());
    // The size is read after stopRecord() has ended the recording; a missing file gives -1 and
    // fails as well.
    EXPECT_GT(fileSize(file), 8000);
}
