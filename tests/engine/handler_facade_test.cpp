// The player facade: engine choice, address rewriting, the retry cycle, the
// stop handshake and the error texts, against the loopback stream server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <chrono>

#include "core/Station.h"
#include "core/UiHooks.h"
#include "engine/Player.h"
#include "engine/PlayerHandler.h"
#include "engine/UniPlayer.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/Url.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/engine/support/ScreenFakes.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"

using namespace kvn;
using namespace kvn::test;

namespace {

TempDir* gMediaDir = nullptr;

class HandlerFacade : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gMediaDir = new TempDir();
        makeTone(gMediaDir->path(), "tone.mp3", 440, 3.0, "mp3");
        // The same stream at an address without an extension (an Icecast mount).
        std::filesystem::copy_file(gMediaDir->path() + "/tone.mp3", gMediaDir->path() + "/tone");
        for (const char* kind : {"wav", "aiff", "caf", "m4a"})
            makeTone(gMediaDir->path(), std::string("tone.") + kind, 660, 3.0, kind);
    }
    static void TearDownTestSuite() {
        delete gMediaDir;
        gMediaDir = nullptr;
    }
    void SetUp() override {
        server = std::make_unique<StreamServer>(gMediaDir->path());
        ASSERT_TRUE(server->ok());
        alerts = std::make_shared<FakeAlerts>();
        hooks::setAlertPresenter(alerts);
        screen = std::make_shared<FakeListeningScreen>(false, stationNamed("Test"));
        hooks::setListeningScreen(screen);
        NotificationCenter::defaultCenter().addObserver(this, PlayerStreamChangedNotification, nullptr,
                                                        [this](const Notification&) { streamChanged++; });
        spinMain(0.01);
    }
    void TearDown() override {
        PlayerHandler::stop();
        PlayerHandler::resetForTesting();
        NotificationCenter::defaultCenter().removeObserver(this);
        hooks::setAlertPresenter(nullptr);
        hooks::setListeningScreen(nullptr);
        spinMain(0.05);
    }
    // A restart of the retry cycle, or its final report, is waiting for its
    // 1.0 s on the main loop (the facade's are the only main-loop timers here).
    static bool restartPending() { return RunLoop::main().secondsUntilNextTimer() >= 0; }
    // Waits until the play request has chosen its engine.
    std::shared_ptr<PlayerProtocol> waitEngine(double seconds = 10) {
        runMainUntil([] { return PlayerHandler::player() != nullptr; }, seconds);
        return PlayerHandler::player();
    }

    // Every engine a test starts plays into this sink, never a sound device.
    CaptureScope cap{8.0};
    std::unique_ptr<StreamServer> server;
    std::shared_ptr<FakeAlerts> alerts;
    std::shared_ptr<FakeListeningScreen> screen;
    std::atomic<int> streamChanged{0};
};

}  // namespace

TEST_F(HandlerFacade, ExtensionOrContentTypeChoosesTheEngine) {
    struct Case {
        std::string path;
        uint32_t hint;
    } cases[] = {
        {"/media/tone.mp3", fourCC("MPG3")},                                  // extension, no probe
        {"/text/x.aac?ctype=text/plain", fourCC("adts")},                      // extension wins over the type
        {"/text/x.MP3?ctype=audio/mpeg", fourCC("MPG3")},                      // capitals: probed
        {"/text/x?ctype=audio/aacp", fourCC("adts")},
        {"/text/x?ctype=audio/aac", FileTypeHintNone},                         // the decoding engine's
        {"/text/x?ctype=audio/mpeg;%20charset=x", FileTypeHintNone},          // exact text only
        {"/text/x?ctype=text/html", FileTypeHintNone},
        {"/text/x?icy=1&ctype=audio/mpeg", fourCC("MPG3")},                    // "ICY 200 OK" reply
        {"/text/x?icy=1&ctype=none", FileTypeHintNone},
        // Types the stream engine cannot parse here go to the decoding engine.
        {"/text/x.wav?ctype=audio/mpeg", FileTypeHintNone},
        {"/text/x.aiff?ctype=audio/mpeg", FileTypeHintNone},
        {"/text/x.aifc?ctype=audio/mpeg", FileTypeHintNone},
        {"/text/x.caf?ctype=audio/mpeg", FileTypeHintNone},
        {"/text/x.m4a?ctype=audio/mpeg", FileTypeHintNone},
        {"/text/x.mp4?ctype=audio/mpeg", FileTypeHintNone},
        {"/text/x?ctype=audio/wav", FileTypeHintNone},
        {"/text/x?ctype=audio/mp4", FileTypeHintNone},
        {"/text/x?icy=1&ctype=audio/x-aiff", FileTypeHintNone},
    };
    // Whoever reads the current engine while a request picks it (the station
    // panel) must read that request's address, never an empty or earlier one.
    std::mutex watchLock;
    std::string wanted;                     // guarded by watchLock
    std::vector<std::string> wrongReads;    // guarded by watchLock
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching) {
            std::string expect;
            {
                std::lock_guard<std::mutex> lk(watchLock);
                expect = wanted;
            }
            auto p = PlayerHandler::player();
            if (!p) continue;
            std::string read = p->url();
            std::lock_guard<std::mutex> lk(watchLock);
            if (read != expect && expect == wanted) wrongReads.push_back(read + " while " + expect);
            std::this_thread::yield();
        }
    });
    struct Join {
        std::atomic<bool>& flag;
        std::thread& t;
        ~Join() {
            flag = false;
            t.join();
        }
    } join{watching, watcher};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        {
            std::lock_guard<std::mutex> lk(watchLock);
            wanted = server->url(c.path);
        }
        ASSERT_TRUE(PlayerHandler::playURL(server->url(c.path)));
        auto engine = waitEngine();
        ASSERT_TRUE(engine);
        EXPECT_EQ(PlayerHandler::fileTypeHint(), c.hint);
        if (c.hint == FileTypeHintNone) EXPECT_TRUE(std::dynamic_pointer_cast<UniPlayer>(engine) != nullptr);
        else EXPECT_TRUE(std::dynamic_pointer_cast<Player>(engine) != nullptr);
        EXPECT_EQ(PlayerHandler::url(), server->url(c.path));
        PlayerHandler::stop();
        PlayerHandler::resetForTesting();
        std::lock_guard<std::mutex> lk(watchLock);
        wanted.clear();
    }
    std::lock_guard<std::mutex> lk(watchLock);
    EXPECT_TRUE(wrongReads.empty()) << wrongReads.size() << " reads, the first: " << wrongReads.front();
    EXPECT_LE(server->requestCount("/media/tone.mp3"), 1);   // an extension means no probe
}

// A probed stream plays over the probe's own connection: the server is asked
// once, and what the probe read is not lost to the engine.
TEST_F(HandlerFacade, AProbedStreamPlaysOverTheProbesConnection) {
    ASSERT_TRUE(PlayerHandler::playURL(server->url("/media/tone?ctype=audio/mpeg")));
    ASSERT_TRUE(runMainUntil([] { return PlayerHandler::state() == PlayerStatePlaying; }, 10));
    EXPECT_TRUE(std::dynamic_pointer_cast<Player>(PlayerHandler::player()) != nullptr);
    ASSERT_TRUE(runMainUntil([&] { return cap.sink->realFrames() >= size_t(44100 * 2.5); }, 10));
    EXPECT_GT(analyseCapture(cap.sink->snapshot(), 440).toneRatio, 0.5);
    EXPECT_EQ(server->requestCount("/media/tone"), 1);
    EXPECT_EQ(alerts->count(), 0u);
}

TEST_F(HandlerFacade, MmsAddressesAreRewrittenAndTurnOffBackgroundPlay) {
    struct Case {
        std::string in, out;
        bool clearsBackground;
    } cases[] = {
        {"mms://127.0.0.1:1/live", "mmsh://127.0.0.1:1/live", true},
        {"mmsh://127.0.0.1:1/live", "mmsh://127.0.0.1:1/live", true},
        {"mmst://127.0.0.1:1/live", "mmsht://127.0.0.1:1/live", true},
        {"MMS://127.0.0.1:1/live", "MMS://127.0.0.1:1/live", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        screen->st->setEnableBackgroundMode(true);
        ASSERT_TRUE(PlayerHandler::playURL(c.in));
        EXPECT_EQ(screen->st->enableBackgroundMode(), !c.clearsBackground);
        ASSERT_TRUE(waitEngine());
        EXPECT_EQ(PlayerHandler::url(), c.out);
        PlayerHandler::stop();
        PlayerHandler::resetForTesting();
    }
}

TEST_F(HandlerFacade, EmptyAddressIsRefusedButStillAnnounced) {
    EXPECT_FALSE(PlayerHandler::playURL(""));
    EXPECT_EQ(streamChanged.load(), 1);
    EXPECT_EQ(PlayerHandler::player(), nullptr);
}

TEST_F(HandlerFacade, PlaylistWithoutStreamShowsTheEmptyAddressAlert) {
    ASSERT_TRUE(PlayerHandler::playURL(server->url("/text/list.m3u?body=%23EXTM3U%0Ahttps://secure/only")));
    ASSERT_TRUE(runMainUntil([&] { return alerts->count() == 1; }, 10));
    EXPECT_EQ(PlayerHandler::state(), PlayerStateStopped);
    EXPECT_EQ(PlayerHandler::player(), nullptr);
    EXPECT_EQ(alerts->shown[0].tag, 101);
    EXPECT_EQ(alerts->shown[0].message, strings::localized("alertPlayerEmptyURL"));
}

TEST_F(HandlerFacade, SixRestartsOneSecondApartThenTheAlertWithTheLastCode) {
    ManualMainClock clock;
    ASSERT_TRUE(PlayerHandler::playURL(server->url("/media/missing.mp3")));
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(runMainUntil([&] { return restartPending(); }, 10));
        int before = server->requestCount("/media/missing.mp3");
        EXPECT_EQ(before, i);
        clock.advance(0.9);
        spinMain(0.1);
        EXPECT_EQ(server->requestCount("/media/missing.mp3"), before);   // not yet
        clock.advance(0.1);
        ASSERT_TRUE(runMainUntil([&] { return server->requestCount("/media/missing.mp3") == before + 1; }, 10));
    }
    // The seventh failure is final, reported 1.0 s later.
    ASSERT_TRUE(runMainUntil([&] { return restartPending(); }, 10));
    EXPECT_EQ(alerts->count(), 0u);
    clock.advance(1.0);
    ASSERT_TRUE(runMainUntil([&] { return alerts->count() == 1; }, 10));
    EXPECT_EQ(alerts->shown[0].message,
              strings::localized(PlayerHandler::stringForErrorCode(PlayerErrorAudioDataNotFound), "Errors"));
    EXPECT_EQ(PlayerHandler::player(), nullptr);
    EXPECT_EQ(PlayerHandler::state(), PlayerStateStopped);
    EXPECT_EQ(server->requestCount("/media/missing.mp3"), 7);
}

// Two failures, then the stream plays and later drops for good: the new
// cycle counts afresh, six restarts before the alert.
TEST_F(HandlerFacade, ReachingPlayingEndsTheRetryCycle) {
    ManualMainClock clock;
    const std::string file = gMediaDir->path() + "/flaky.mp3";
    std::filesystem::copy_file(gMediaDir->path() + "/tone.mp3", file, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(PlayerHandler::playURL(server->url("/media/flaky.mp3?loop=1&fail_first=2&reset_after=120000")));
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(runMainUntil([&] { return restartPending() && server->requestCount("/media/flaky.mp3") == i; }, 10));
        clock.advance(1.0);
    }
    ASSERT_TRUE(runMainUntil([] { return PlayerHandler::state() == PlayerStatePlaying; }, 10));
    EXPECT_EQ(server->requestCount("/media/flaky.mp3"), 3);
    std::filesystem::remove(file);   // every later request fails
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(runMainUntil([&] { return restartPending() && server->requestCount("/media/flaky.mp3") == 2 + i; }, 10));
        EXPECT_EQ(alerts->count(), 0u);
        clock.advance(1.0);
    }
    ASSERT_TRUE(runMainUntil([&] { return restartPending() && server->requestCount("/media/flaky.mp3") == 9; }, 10));
    clock.advance(1.0);
    ASSERT_TRUE(runMainUntil([&] { return alerts->count() == 1; }, 10));
    EXPECT_EQ(server->requestCount("/media/flaky.mp3"), 9);
}

TEST_F(HandlerFacade, PauseDuringRetriesRefusesAndMakesTheNextFailureFinal) {
    ManualMainClock clock;
    ASSERT_TRUE(PlayerHandler::playURL(server->url("/media/missing.mp3")));
    ASSERT_TRUE(runMainUntil([&] { return restartPending(); }, 10));
    EXPECT_FALSE(PlayerHandler::pause());
    clock.advance(1.0);   // the pending restart still runs and fails: final
    ASSERT_TRUE(runMainUntil([&] { return restartPending() && server->requestCount("/media/missing.mp3") == 2; }, 10));
    EXPECT_EQ(alerts->count(), 0u);
    clock.advance(1.0);
    ASSERT_TRUE(runMainUntil([&] { return alerts->count() == 1; }, 10));
    EXPECT_EQ(server->requestCount("/media/missing.mp3"), 2);
}

TEST_F(HandlerFacade, StopDuringResolutionStartsNoEngine) {
    std::string stream = server->url("/media/tone.mp3");
    ASSERT_TRUE(PlayerHandler::playURL(server->url("/text/list.m3u?delay=0.5&body=" + percentEncode(stream))));
    spinMain(0.05);
    auto t0 = std::chrono::steady_clock::now();
    PlayerHandler::stop();   // waits for the request's acknowledgement, not 10 s
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 5.0);
    spinMain(0.5);
    // The request chose its engine (state() now reports it) but did not start it.
    ASSERT_TRUE(PlayerHandler::player());
    EXPECT_EQ(PlayerHandler::state(), PlayerStateIdle);
    EXPECT_EQ(server->requestCount("/media/tone.mp3"), 0);
}

// Waiting for an acknowledgement here would take the handshake's whole 10 s.
TEST_F(HandlerFacade, StopOrPauseWithNothingInFlightReturnAtOnce) {
    auto t0 = std::chrono::steady_clock::now();
    PlayerHandler::stop();
    EXPECT_TRUE(PlayerHandler::pause());
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(PlayerHandler::state(), PlayerStatePaused);
}

TEST_F(HandlerFacade, ResumeWithoutEngineStartsANewRequest) {
    EXPECT_FALSE(PlayerHandler::resume());   // no address yet
    ASSERT_TRUE(PlayerHandler::playURL(server->url("/media/tone.mp3?loop=1")));
    ASSERT_TRUE(runMainUntil([] { return PlayerHandler::isPlaying(); }, 10));
    PlayerHandler::resetForTesting();
    int before = streamChanged.load();
    NotificationCenter::defaultCenter().removeObserver(this);
    NotificationCenter::defaultCenter().addObserver(this, PlayerStreamChangedNotification, nullptr,
                                                    [this](const Notification&) { streamChanged++; });
    // After a reset there is neither engine nor address.
    EXPECT_FALSE(PlayerHandler::resume());
    EXPECT_EQ(streamChanged.load(), before + 1);
}

TEST_F(HandlerFacade, ErrorOfAnEngineThatIsNotCurrentIsIgnored) {
    auto stale = std::make_shared<Player>();
    PlayerHandler::handleError(stale.get());
    spinMain(0.05);
    EXPECT_FALSE(restartPending());   // no restart scheduled
    EXPECT_EQ(alerts->count(), 0u);
}

TEST(HandlerErrorText, KeysPerCode) {
    struct Case {
        int code;
        const char* key;
    } cases[] = {
        {0, "AS_NO_ERROR_STRING"},
        {1, "AS_NETWORK_CONNECTION_FAILED_STRING"},
        {7, "AS_AUDIO_DATA_NOT_FOUND_STRING"},
        {14, "AS_AUDIO_QUEUE_DISPOSE_FAILED_STRING"},
        {16, "AS_AUDIO_QUEUE_DISPOSE_FAILED_STRING"},
        {19, "AS_AUDIO_STREAMER_FAILED_STRING"},
        {21, "AS_AUDIO_BUFFER_TOO_SMALL_STRING"},
        {23, "AS_AUDIO_COULD_NOT_OPEN_CODEC"},
        {24, "AS_AUDIO_STREAMER_FAILED_STRING"},
        {-1, "AS_AUDIO_STREAMER_FAILED_STRING"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlayerHandler::keyForErrorCode(c.code), c.key) << c.code;
    EXPECT_EQ(PlayerHandler::stringForErrorCode(14), PlayerHandler::stringForErrorCode(16));
    EXPECT_EQ(PlayerHandler::stringForErrorCode(24), PlayerHandler::stringForErrorCode(19));
    EXPECT_EQ(PlayerHandler::stringForErrorCode(-1), PlayerHandler::stringForErrorCode(19));
    EXPECT_NE(PlayerHandler::stringForErrorCode(7), "AS_AUDIO_DATA_NOT_FOUND_STRING");   // the shipped table has it
}

// An older request that resolves late (slow playlist) must not take over the
// address, the file type or the engine of the newer one.
TEST_F(HandlerFacade, LateResolutionOfAnOlderRequestDoesNotTouchTheCurrentOne) {
    std::string older = server->url("/text/slow.m3u?delay=0.5&body=" + percentEncode(server->url("/text/a?ctype=audio/aacp")));
    std::string newer = server->url("/media/tone.mp3?loop=1");
    ASSERT_TRUE(PlayerHandler::playURL(older));
    ASSERT_TRUE(PlayerHandler::playURL(newer));
    ASSERT_TRUE(runMainUntil([] { return PlayerHandler::isPlaying(); }, 10));
    spinMain(1.0);   // the older request has resolved meanwhile
    EXPECT_EQ(PlayerHandler::url(), newer);
    EXPECT_EQ(PlayerHandler::fileTypeHint(), fourCC("MPG3"));
    EXPECT_TRUE(PlayerHandler::isPlaying());
    EXPECT_EQ(server->requestCount("/text/a"), 0);   // never probed
}

// A reply head that never ends does not hold the play request: the probe
// stops reading after a bounded head and uses what it has.
TEST_F(HandlerFacade, ProbeOfAnEndlessIcyHeadIsBounded) {
    ASSERT_TRUE(PlayerHandler::playURL(server->url("/endless_icy?ctype=audio/aacp")));
    auto engine = waitEngine(8);
    ASSERT_TRUE(engine);
    EXPECT_EQ(PlayerHandler::fileTypeHint(), fourCC("adts"));
}

// A request superseded while the fixture still holds its playlist fetch ends
// when the fetch returns: it never probes the address its playlist named.
TEST_F(HandlerFacade, ARequestSupersededDuringItsPlaylistFetchNeverProbes) {
    std::string older =
        server->url("/text/slow.m3u?delay=1.0&body=" + percentEncode(server->url("/text/old?ctype=audio/aacp")));
    ASSERT_TRUE(PlayerHandler::playURL(older));
    // The older request is under way: its playlist fetch has reached the fixture.
    ASSERT_TRUE(runMainUntil([&] { return server->requestCount("/text/slow.m3u") == 1; }, 10));
    ASSERT_TRUE(PlayerHandler::playURL(server->url("/media/tone.mp3?loop=1")));
    ASSERT_TRUE(runMainUntil([] { return PlayerHandler::isPlaying(); }, 10));
    spinMain(1.5);   // the slow playlist has answered meanwhile
    EXPECT_EQ(server->requestCount("/text/old"), 0);
    EXPECT_EQ(PlayerHandler::fileTypeHint(), fourCC("MPG3"));
    EXPECT_TRUE(PlayerHandler::isPlaying());
}

// Files the stream engine cannot parse here play through the decoding engine
// from the first attempt: no failure, no retry, the tone reaches the sink.
TEST_F(HandlerFacade, WaveAiffCafAndMpeg4StreamsPlayThroughTheDecodingEngineAtOnce) {
    for (const char* file : {"tone.wav", "tone.aiff", "tone.caf", "tone.m4a"}) {
        SCOPED_TRACE(file);
        cap.sink->clear();
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(PlayerHandler::playURL(server->url(std::string("/media/") + file)));
        // A restart would put a stream engine in place.
        bool everStreamEngine = false;
        auto onStreamEngine = [] { return std::dynamic_pointer_cast<Player>(PlayerHandler::player()) != nullptr; };
        ASSERT_TRUE(runMainUntil([&] {
            everStreamEngine |= onStreamEngine();
            return PlayerHandler::state() == PlayerStatePlaying;
        }, 10));
        double toPlaying = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(toPlaying, 3.0);   // one retry alone would wait 1 s, the whole cycle 7 s
        EXPECT_TRUE(std::dynamic_pointer_cast<UniPlayer>(PlayerHandler::player()) != nullptr);
        EXPECT_EQ(PlayerHandler::fileTypeHint(), FileTypeHintNone);
        // The whole file is heard (3 s at the sink's pace), and it is the tone.
        ASSERT_TRUE(runMainUntil([&] {
            everStreamEngine |= onStreamEngine();
            return cap.sink->realFrames() >= size_t(44100 * 2.5);
        }, 10));
        EXPECT_FALSE(everStreamEngine);
        EXPECT_EQ(alerts->count(), 0u);
        auto heard = analyseCapture(cap.sink->snapshot(), 660);
        EXPECT_GT(heard.toneRatio, 0.5);
        EXPECT_GT(heard.rms, 1000);
        PlayerHandler::stop();
        PlayerHandler::resetForTesting();
    }
}
