// The decoding engine against real FFmpeg and loopback servers: an
// MMS-over-HTTP stream with its title, an HTTP AAC stream, open failures,
// stop during a silent open, pause and resume, and the title rule.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/FixtureServer.h"
#include "support/MainLoop.h"
#include "support/TempDir.h"
#include "support/Media.h"
#include "core/Station.h"
#include "core/UiHooks.h"
#include "engine/PlayerHandler.h"
#include "engine/Recorder.h"
#include "engine/UniPlayer.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/engine/support/ScreenFakes.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/Strings.h"
#include "platform/media/AudioOutput.h"

using namespace kvn;
using kvn::test::FixtureServer;
using kvn::test::runMainUntil;
using kvn::test::spinMain;
using kvn::test::statusPageHits;

namespace {

// An output that cannot be opened (a machine without a usable device).
class BrokenOutput : public AudioOutput {
public:
    // Refusing here is what the player sees as an output failure; the test that installs this
    // class expects PlayerErrorQueueStartFailed from it.
    bool open(const PcmFormat&, Pull) override { return false; }
    void start() override {}
    void pause() override {}
    void close() override {}
};

// The tone dominates what was really played, at a normal level.
bool toneDominates(const CaptureSink::Snapshot& snap, double freq) {
    // The ratio does not depend on loudness, so a faint but pure tone would pass it alone; the RMS
    // floor rules that out.
    auto r = test::analyseCapture(snap, freq);
    return r.toneRatio > 0.5 && r.rms > 1000;
}

// EXPECT rather than ASSERT, because the ASSERT macros return void and this function returns a
// path. A failed encode is recorded and the test goes on.
std::string makeMedia(const test::TempDir& dir, const std::string& name, const std::string& args) {
    std::string path = dir.file(name);
    EXPECT_TRUE(test::runFfmpeg(args, path)) << args;
    return path;
}

// Gives, for example, {"/live": {"file": "...", "type": "audio/aac"}}. The extra text is pasted in
// as raw JSON and must begin with its own comma; nothing is escaped.
std::string routesFor(const std::string& path, const std::string& file, const std::string& type,
                      const std::string& extra = "") {
    return "{\"" + path + "\": {\"file\": \"" + file + "\", \"type\": \"" + type + "\"" + extra + "}}";
}

// Gives each test a fresh player wired to a fake screen, fake alerts and a capturing output. The
// hooks and the output factory are global, so SetUp installs them before the player exists and
// TearDown clears them after it is gone. Tests start the player, run the main loop until a
// condition holds, then read the fakes, the sink and states.
class UniPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        hooks::setListeningScreen(screen);
        hooks::setAlertPresenter(alerts);
        AudioOutput::setFactory(sink->factory());
        player = std::make_unique<UniPlayer>();
        // The filter is the player's PlayerProtocol address, which can differ from its UniPlayer
        // address, so the cast fixes which one is used. The state is read when the notice arrives.
        NotificationCenter::defaultCenter().addObserver(this, ASStatusChangedNotification,
                                                        static_cast<const PlayerProtocol*>(player.get()),
                                                        [this](const Notification&) { states.push_back(player->state()); });
    }
    // The player goes first, while its observer and the fakes still exist. The short spin lets
    // work already posted to the main loop run before the hooks are cleared.
    void TearDown() override {
        player->stop();
        player.reset();
        NotificationCenter::defaultCenter().removeObserver(this);
        spinMain(0.05);
        hooks::setListeningScreen(nullptr);
        hooks::setAlertPresenter(nullptr);
        AudioOutput::setFactory({});
    }
    // The input ended by itself: the screen was told, then the state became 7.
    bool waitForEndOfStream() {
        // stoppedCalls separates a stream that ended from a call to stop(), which leaves it at 0.
        // The sink runs fast, so 20 seconds is only a limit for failure.
        return runMainUntil([&] { return screen->stoppedCalls > 0 && !states.empty() && states.back() == PlayerStateStopped; }, 20);
    }

    std::shared_ptr<test::FakeListeningScreen> screen = std::make_shared<test::FakeListeningScreen>();
    std::shared_ptr<test::FakeAlerts> alerts = std::make_shared<test::FakeAlerts>();
    // Eight times real time: a 4 second tone plays in about half a second.
    std::shared_ptr<CaptureSink> sink = CaptureSink::create(8.0);
    std::unique_ptr<UniPlayer> player;
    std::vector<int> states;
    test::TempDir dir;
};

}  // namespace

// The rows fix these rules: a title needs at least four characters, counted as characters and not
// bytes; &amp; is decoded in either case, once, while &lt; stays; the split is at the first " - ",
// spaces included; an empty artist part moves the track into the artist's place.
TEST(UniPlayerTitle, TitleRuleTable) {
    struct Row {
        const char* title;
        bool shown;
        const char* artist;
        const char* track;
    } rows[] = {
        {"", false, "", ""},
        {"abc", false, "", ""},
        {"Юрi", false, "", ""},   // three characters in more than three bytes
        {"abcd", true, "abcd", ""},
        {"Artist - Song", true, "Artist", "Song"},
        {" - Song", true, "Song", ""},
        {"A &AMP; B - C", true, "A & B", "C"},
        {"A &amp;amp; B", true, "A &amp; B", ""},
        {"Rock &lt;3 - X - Y", true, "Rock &lt;3", "X - Y"},
        {"NoSeparator-Here", true, "NoSeparator-Here", ""},
    };
    for (const Row& r : rows) {
        auto got = UniPlayer::artistAndTrackFromTitle(r.title);
        ASSERT_EQ(r.shown, got.has_value()) << r.title;
        if (!got) continue;
        EXPECT_EQ(r.artist, got->first) << r.title;
        EXPECT_EQ(r.track, got->second) << r.title;
    }
}

TEST_F(UniPlayerTest, MmshStreamPlaysAndItsTitleReachesTheStation) {
    FixtureServer srv("mmsh_server.py", {"--make", "--title", "Artist &amp; Co - Song Title", "--seconds", "3",
                                         "--freq", "1000"});
    ASSERT_TRUE(srv.ok());
    player->setUrl("mmsh://127.0.0.1:" + std::to_string(srv.port()) + "/stream");
    player->play();
    ASSERT_TRUE(waitForEndOfStream());
    EXPECT_EQ(PlayerStateStopped, player->state());
    EXPECT_EQ(3u, states.size());   // one notice per change: buffering, playing, stopped
    EXPECT_EQ("Artist & Co", screen->st->currentArtist());
    EXPECT_EQ("Song Title", screen->st->currentTrack());
    EXPECT_EQ(1, screen->displayCalls);
    auto f = player->audioFormat();
    EXPECT_EQ(44100, f.mSampleRate);
    EXPECT_EQ(2u, f.mChannelsPerFrame);
    // Two channels of 16-bit samples: 2 * 2 = 4 bytes a frame.
    EXPECT_EQ(4u, f.mBytesPerFrame);
    auto snap = sink->snapshot();
    // The whole stream was played out before the stop was reported.
    EXPECT_GT(snap.realFrames, size_t(44100 * 2.5));
    EXPECT_TRUE(toneDominates(snap, 1000));
    EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(UniPlayerTest, AnMmsAddressPlaysThroughTheFacadeAsMmsh) {
    FixtureServer srv("mmsh_server.py", {"--make", "--title", " - Solo Title", "--seconds", "2", "--freq", "660"});
    ASSERT_TRUE(srv.ok());
    std::string mms = "mms://127.0.0.1:" + std::to_string(srv.port()) + "/stream";
    // The facade is driven here, not the fixture's player, so states stays empty and the wait asks
    // PlayerHandler for the state.
    ASSERT_TRUE(PlayerHandler::playURL(mms));
    ASSERT_TRUE(runMainUntil([&] { return screen->stoppedCalls > 0 && PlayerHandler::state() == PlayerStateStopped; }, 20));
    EXPECT_EQ("mmsh" + mms.substr(3), PlayerHandler::url());
    EXPECT_EQ(FileTypeHintNone, PlayerHandler::fileTypeHint());
    EXPECT_EQ("Solo Title", screen->st->currentArtist());
    EXPECT_EQ("", screen->st->currentTrack());
    EXPECT_TRUE(toneDominates(sink->snapshot(), 660));
    // TearDown does not touch the facade, so its state is reset here before the next test.
    PlayerHandler::resetForTesting();
}

TEST_F(UniPlayerTest, HttpAacPlaysAndTheSinkHearsTheTone) {
    std::string aac = makeMedia(dir, "tone.aac",
                                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -ac 2 -c:a aac -b:a 128k -f adts");
    FixtureServer srv("status_pages.py", {"--routes", routesFor("/live", aac, "audio/aac")});
    ASSERT_TRUE(srv.ok());
    player->setUrl(srv.url("/live"));
    player->play();
    ASSERT_TRUE(waitForEndOfStream());
    EXPECT_EQ(3u, states.size());   // one notice per change: buffering, playing, stopped
    auto snap = sink->snapshot();
    EXPECT_EQ(44100, snap.format.sampleRate);
    EXPECT_EQ(2, snap.format.channels);
    EXPECT_GT(snap.realFrames, size_t(44100 * 3.5));
    EXPECT_TRUE(toneDominates(snap, 440));
    EXPECT_TRUE(alerts->shown.empty());
}

TEST_F(UniPlayerTest, IcyStreamTitlesReachTheStationAsTheyChange) {
    std::string aac = makeMedia(dir, "tone.aac",
                                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -ac 2 -c:a aac -b:a 128k -f adts");
    FixtureServer srv("status_pages.py",
                      {"--routes", routesFor("/live", aac, "audio/aac",
                                             ", \"icy_titles\": [\"First &amp; One - Song A\", \"Second - Song B\"]")});
    ASSERT_TRUE(srv.ok());
    std::vector<std::string> seen;
    // Filtered to the screen's station. Each notice stores what the station holds at that moment,
    // so a title overwritten later is still seen.
    NotificationCenter::defaultCenter().addObserver(this, Station::kNewArtistTrackNotification, screen->st.get(),
                                                    [&](const Notification&) {
                                                        seen.push_back(screen->st->currentArtist() + "|" +
                                                                       screen->st->currentTrack());
                                                    });
    player->setUrl(srv.url("/live"));
    player->play();
    ASSERT_TRUE(waitForEndOfStream());
    std::vector<std::string> expected = {"First & One|Song A", "Second|Song B"};
    EXPECT_EQ(expected, seen);
    EXPECT_TRUE(toneDominates(sink->snapshot(), 440));   // the metadata blocks never reach the decoder
}

// Seconds of audio in a file, by FFmpeg's own reading.
double durationOf(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    // On failure no context is left to close. The -1 returned here, and for an unknown duration,
    // fails a check for a minimum length.
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(ctx, nullptr);
    // FFmpeg counts duration in units of 1 / AV_TIME_BASE second, so 3500000 gives 3.5. An unknown
    // duration is a negative value and fails the test for > 0.
    double d = ctx->duration > 0 ? double(ctx->duration) / AV_TIME_BASE : -1;
    avformat_close_input(&ctx);
    return d;
}

TEST_F(UniPlayerTest, ARecordingStartsWithThePcmStillQueuedForPlayback) {
    // Real-time output, the whole stream at once: the chunk queue is full
    // (about 3.7 s) while the first buffers play.
    auto slowSink = CaptureSink::create(1.0);
    // Replaces the fixture's fast sink before play(), so the output is opened on the slow one;
    // otherwise the queued audio would drain too soon for this test.
    AudioOutput::setFactory(slowSink->factory());
    std::string aac = makeMedia(dir, "tone.aac",
                                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=12 -ac 2 -c:a aac -b:a 128k -f adts");
    FixtureServer srv("status_pages.py", {"--routes", routesFor("/live", aac, "audio/aac")});
    ASSERT_TRUE(srv.ok());
    player->setUrl(srv.url("/live"));
    player->play();
    ASSERT_TRUE(runMainUntil([&] { return player->state() == PlayerStatePlaying; }, 10));
    spinMain(0.5);

    Recorder& recorder = Recorder::instance();
    std::string mp3 = dir.file("rec.mp3");
    auto f = player->audioFormat();
    ASSERT_TRUE(recorder.startRecordAtFilePath(mp3, int(f.mSampleRate), int(f.mChannelsPerFrame)));
    // Reading (and so recording) resumes once the first buffer has played
    // and come back; soon after, the recording stops.
    ASSERT_TRUE(runMainUntil([&] { return slowSink->realFrames() > 288000 / 4 + 4410; }, 10));
    // The wait above ends at 288000 / 4 + 4410 = 76410 frames: one buffer of 4-byte frames, about
    // 1.63 s, plus 0.1 s. This spin lets some newly decoded audio be recorded as well.
    spinMain(0.2);
    recorder.stopRecord();
    // The file must be finished before durationOf opens it.
    recorder.waitUntilFinished();
    player->stop();
    // Far more than the one buffer's worth (1.6 s) decoded while recording:
    // the PCM still waiting for playback came first.
    EXPECT_GT(durationOf(mp3), 3.0);
}

TEST_F(UniPlayerTest, ConnectionFailuresAlertOnceWithTheirCode) {
    // Video only, so this failure comes after a successful connection, unlike the 404 case.
    std::string video = makeMedia(dir, "video.ts", "-f lavfi -i testsrc=duration=1:size=64x48:rate=10 -c:v mpeg2video -f mpegts");
    FixtureServer srv("status_pages.py", {"--routes", routesFor("/video", video, "video/mp2t")});
    ASSERT_TRUE(srv.ok());
    struct Case {
        std::string path;
        int code;
    } cases[] = {
        {"/missing", PlayerErrorFileStreamOpenFailed},   // the server answers 404
        {"/video", PlayerErrorCodecNotFound},            // no audio stream at all
    };
    // Both cases use one player, so the second also shows that a failed open leaves it usable.
    for (const Case& c : cases) {
        // The fake keeps its alerts; clearing them makes the count below belong to this case.
        alerts->shown.clear();
        player->setUrl(srv.url(c.path));
        player->play();
        ASSERT_TRUE(runMainUntil([&] { return !alerts->shown.empty(); }, 10)) << c.path;
        EXPECT_EQ(PlayerStateStopped, player->state());
        spinMain(1.0);   // no second attempt, no second alert
        ASSERT_EQ(1u, alerts->shown.size());
        EXPECT_EQ(1, statusPageHits(srv, c.path)) << c.path;
        const AlertRequest& a = alerts->shown[0];
        EXPECT_EQ(strings::localized("alertHeader"), a.title);
        EXPECT_EQ(strings::localized(PlayerHandler::stringForErrorCode(c.code), "Errors"), a.message) << c.path;
        EXPECT_EQ(101, a.tag);
        EXPECT_EQ(std::optional<std::string>("OK"), a.cancelButton);
        EXPECT_EQ(0, screen->stoppedCalls);
    }
}

TEST_F(UniPlayerTest, AnHttpsStreamWithAnUntrustedCertificateIsRefused) {
    // A playable stream behind a self-signed certificate: without peer
    // verification it would play.
    std::string aac = makeMedia(dir, "tone.aac",
                                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:a aac -b:a 128k -f adts");
    std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key +
                      "' -out '" + cert + "' 2>/dev/null";
    // openssl's messages are discarded, so the exit status is the one sign of failure.
    ASSERT_EQ(0, std::system(cmd.c_str()));
    FixtureServer srv("status_pages.py",
                      {"--routes", routesFor("/live", aac, "audio/aac"), "--tls-cert", cert, "--tls-key", key});
    ASSERT_TRUE(srv.ok());
    player->setUrl("https://127.0.0.1:" + std::to_string(srv.port()) + "/live");
    player->play();
    ASSERT_TRUE(runMainUntil([&] { return !alerts->shown.empty(); }, 10));
    EXPECT_EQ(strings::localized(PlayerHandler::stringForErrorCode(PlayerErrorFileStreamOpenFailed), "Errors"),
              alerts->shown[0].message);
    EXPECT_EQ(PlayerStateStopped, player->state());
    EXPECT_EQ(0u, sink->realFrames());
}

TEST_F(UniPlayerTest, AnOutputThatCannotStartIsReported) {
    // Set after SetUp and before play(), so it replaces the capturing output. The stream itself is
    // good, which leaves the output as the cause.
    AudioOutput::setFactory([] { return std::make_unique<BrokenOutput>(); });
    std::string aac = makeMedia(dir, "tone.aac",
                                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:a aac -b:a 128k -f adts");
    FixtureServer srv("status_pages.py", {"--routes", routesFor("/live", aac, "audio/aac")});
    ASSERT_TRUE(srv.ok());
    player->setUrl(srv.url("/live"));
    player->play();
    ASSERT_TRUE(runMainUntil([&] { return !alerts->shown.empty(); }, 10));
    EXPECT_EQ(strings::localized(PlayerHandler::stringForErrorCode(PlayerErrorQueueStartFailed), "Errors"),
              alerts->shown[0].message);
    EXPECT_EQ(PlayerStateStopped, player->state());
}

TEST_F(UniPlayerTest, StopDuringASilentOpenReturnsWithinItsBound) {
    // A server that takes the connection and never answers.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // accept() is never called, yet the kernel completes the connection from the backlog, so the
    // client connects and then waits for a reply.
    ASSERT_EQ(0, listen(fd, 4));
    socklen_t len = sizeof a;
    // sin_port was left 0, so bind picked a free port; this reads back which one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    player->setUrl("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/silent");
    player->play();
    spinMain(0.5);   // the open is under way
    // The state does not change while the open is pending, so the stop has to end it from Idle.
    ASSERT_EQ(PlayerStateIdle, player->state());
    auto t0 = std::chrono::steady_clock::now();
    player->stop();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 8.0);
    EXPECT_EQ(PlayerStateStopped, player->state());
    // Gives a late result of the abandoned open time to show up; it must neither alert nor change
    // the state.
    spinMain(0.5);
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(PlayerStateStopped, player->state());
    // Ready for the next stream.
    EXPECT_EQ(0, screen->stoppedCalls);
    close(fd);
}

TEST_F(UniPlayerTest, PauseDropsQueuedAudioAndResumePrimesAgain) {
    // 128 kbit/s is 16000 bytes a second, so the route's rate of 64000 is four times real time and
    // its burst holds about 4 seconds of audio.
    std::string aac = makeMedia(dir, "tone.aac",
                                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -ac 2 -c:a aac -b:a 128k -f adts");
    // Four times real time after a burst, looping: a live stream that goes on.
    FixtureServer srv("status_pages.py",
                      {"--routes", routesFor("/live", aac, "audio/aac", ", \"rate\": 64000, \"burst\": 64000, \"loop\": true")});
    ASSERT_TRUE(srv.ok());
    player->setUrl(srv.url("/live"));
    player->play();
    ASSERT_TRUE(runMainUntil([&] { return player->state() == PlayerStatePlaying; }, 15));
    ASSERT_TRUE(runMainUntil([&] { return sink->realFrames() > 0; }, 5));

    player->pause();
    EXPECT_EQ(PlayerStatePaused, player->state());
    // A buffer already being taken may still land, so the count is read after a short settle. At
    // eight times speed, the next 0.4 s would add about 3.2 s of audio if playback went on.
    spinMain(0.1);
    size_t framesAtPause = sink->realFrames();
    spinMain(0.4);
    EXPECT_EQ(framesAtPause, sink->realFrames());   // the queued audio was dropped, not played on

    size_t mark = states.size();
    player->resume();
    ASSERT_TRUE(runMainUntil([&] { return player->state() == PlayerStatePlaying; }, 15));
    spinMain(0.1);
    EXPECT_EQ(mark + 2, states.size());   // buffering (priming again), then playing
    // One more second of audio, 44100 frames, shows that sound and not just the state came back.
    ASSERT_TRUE(runMainUntil([&] { return sink->realFrames() > framesAtPause + 44100; }, 10));
    // The stream loops, so it has to be stopped here; the screen's stoppedCalls stays 0 because
    // the stream did not end by itself.
    player->stop();
    EXPECT_EQ(PlayerStateStopped, player->state());
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(0, screen->stoppedCalls);
}
