// The application on a machine whose sound cannot be opened (no sound card,
// no sound server): the speakers' output still opens and plays silently at a
// sound card's pace, the console says so once, and a stream plays (and could
// be recorded) as usual.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/UiHooks.h"
#include "engine/PlayerHandler.h"
#include "platform/media/AudioOutput.h"
#include "support/HookFakes.h"
#include "support/MainLoop.h"
#include "support/TempDir.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/engine/support/ScreenFakes.h"

using namespace kvn;
using namespace kvn::test;

namespace {

size_t linesWith(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(AppWithoutSound, PlaysSilentlyAndSaysSoOnce) {
    // A driver SDL does not have: opening any device fails, as on a machine
    // without sound. Set before this process first starts SDL's audio.
    setenv("SDL_AUDIODRIVER", "kvn-no-such-driver", 1);
    AudioOutput::setFactory(nullptr);   // the speakers

    testing::internal::CaptureStderr();
    std::atomic<size_t> pulled{0};
    auto out = AudioOutput::make();
    ASSERT_TRUE(out->open(PcmFormat{44100, 2}, [&](uint8_t*, size_t bytes) {
        pulled += bytes;
        return bytes;
    }));
    out->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    out->close();
    // At a sound card's pace: about half a second of 44.1 kHz stereo.
    EXPECT_GT(pulled.load(), size_t(0.3 * 176400));
    EXPECT_LT(pulled.load(), size_t(0.8 * 176400));
    auto again = AudioOutput::make();
    EXPECT_TRUE(again->open(PcmFormat{48000, 1}, [](uint8_t*, size_t) { return size_t(0); }));
    again->close();

    // A stream plays through the silent output like through speakers.
    auto screen = std::make_shared<FakeListeningScreen>(true, stationNamed("Quiet FM"));
    auto alerts = std::make_shared<FakeAlerts>();
    hooks::setListeningScreen(screen);
    hooks::setAlertPresenter(alerts);
    TempDir media;
    ASSERT_FALSE(makeTone(media.path(), "tone.mp3", 440, 4.0, "mp3").empty());
    StreamServer server(media.path());
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(PlayerHandler::playURL(server.url("/media/tone.mp3?loop=1&rate=32000")));
    EXPECT_TRUE(runMainUntil([] { return PlayerHandler::isPlaying(); }, 20));
    PlayerHandler::stop();
    PlayerHandler::resetForTesting();
    spinMain(0.05);
    hooks::setListeningScreen(nullptr);
    hooks::setAlertPresenter(nullptr);
    EXPECT_EQ(0u, alerts->count());

    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, linesWith(log, "Audio device:")) << log;
    EXPECT_EQ(1u, linesWith(log, "playing without sound")) << log;
}

}  // namespace
