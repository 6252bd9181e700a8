// Quitting the application while a recording runs: the quit path (the
// delegate's termination, as the window host runs it for a closed window,
// SIGTERM and SIGINT) stops the recording as the recordings list does, waits
// for the recorder, and leaves a whole file that is listed. Real playback of a
// looping loopback stream through each engine, real FFmpeg to check the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/AppWiring.h"
#include "app/RecorderTouchLock.h"
#include "core/AppCore.h"
#include "core/UiHooks.h"
#include "engine/PlayerHandler.h"
#include "engine/Recorder.h"
#include "engine/RecorderHooks.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "support/HookFakes.h"
#include "support/MainLoop.h"
#include "support/Media.h"
#include "support/TempDir.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/engine/support/ScreenFakes.h"
#include "tests/ui/support/AppHarness.h"
#include "ui/shell/KalvetrinAppDelegate.h"

using namespace kvn;
using namespace kvn::test;
namespace fs = std::filesystem;

namespace {

std::string shellOutput(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// What FFmpeg makes of a recording: the seconds it decodes (to the end of the
// file), what it says on the way, and the duration ffprobe reads.
struct Decoded {
    double seconds = 0;
    std::string errors;
    double probed = 0;
};

Decoded decode(const std::string& path) {
    Decoded d;
    const std::string err = path + ".err";
    const std::string bytes = shellOutput("ffmpeg -nostdin -hide_banner -v error -i " + quoted(path) +
                                          " -f s16le -ac 1 -ar 44100 - 2>" + quoted(err) + " | wc -c");
    d.seconds = std::atof(bytes.c_str()) / (2.0 * 44100);
    std::ifstream e(err);
    d.errors.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    std::remove(err.c_str());
    d.probed = std::atof(
        shellOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(path)).c_str());
    return d;
}

// The frame count the muxer's trailer writes into the first frame's
// "Xing"/"Info" tag; -1 without a tag, 0 when the trailer never came.
long xingFrames(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string head(64 * 1024, '\0');
    f.read(head.data(), long(head.size()));
    head.resize(size_t(f.gcount()));
    size_t at = head.find("Xing");
    if (at == std::string::npos) at = head.find("Info");
    if (at == std::string::npos || at + 12 > head.size()) return -1;
    auto u32 = [&](size_t i) {
        return (long(uint8_t(head[i])) << 24) | (long(uint8_t(head[i + 1])) << 16) | (long(uint8_t(head[i + 2])) << 8) |
               long(uint8_t(head[i + 3]));
    };
    if (!(u32(at + 4) & 1)) return -1;   // no frame count in this tag
    return u32(at + 8);
}

struct EngineCase {
    const char* name;
    const char* file;    // in the media folder
    const char* codec;   // for makeTone
    const char* query;   // the stream's address on the server
    bool mp3Encoded;     // the decoding engine: the recorder encodes and finishes on its own thread
};

class QuitWhileRecording : public ::testing::TestWithParam<EngineCase> {
protected:
    void SetUp() override {
        linkShippedResources(dir);
        useCatalogue(dir, "http://127.0.0.1:9/");

        core = std::make_shared<AppCore>();
        AppCore::setInstance(core);
        delegate = std::make_shared<KalvetrinAppDelegate>();
        wireApplication(delegate);
        ui::Application::shared().setDelegate(delegate);
        core->loadAdditionalManagers();   // the recordings list, from the wired factory
        // The station being listened to, in place of the listening screen.
        hooks::setListeningScreen(screen);
        hooks::setAlertPresenter(alerts);
    }
    void TearDown() override {
        PlayerHandler::stop();
        PlayerHandler::resetForTesting();
        Recorder::instance().waitUntilFinished();
        spinMain(0.05);
        resetLaunchedApplication();
    }

    TempDir dir{TempDir::HomeAndBundle};
    TempDir media;
    std::shared_ptr<AppCore> core;
    std::shared_ptr<KalvetrinAppDelegate> delegate;
    std::shared_ptr<FakeListeningScreen> screen = std::make_shared<FakeListeningScreen>(true, stationNamed("Loop FM"));
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
};

TEST_P(QuitWhileRecording, TheFileIsFinishedWholeAndListedBeforeTheProcessEnds) {
    const auto c = GetParam();
    if (std::string(c.codec) == "mp3") {
        // Bare frames: a looping file's tags would reach a packet recording
        // at every loop, which is not what this test is about.
        ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -ac 2 -c:a libmp3lame "
                              "-b:a 128k -write_xing 0 -id3v2_version 0 -f mp3",
                              media.file(c.file)));
    } else {
        ASSERT_FALSE(makeTone(media.path(), c.file, 440, 4.0, c.codec).empty());
    }
    StreamServer server(media.path());
    ASSERT_TRUE(server.ok());
    CaptureScope capture(4.0);   // four times real time, the server paced to match

    auto manager = core->recordsManager();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(PlayerHandler::playURL(server.url(c.query)));
    ASSERT_TRUE(runMainUntil([] { return PlayerHandler::isPlaying(); }, 20));
    ASSERT_TRUE(manager->recordCurrentStation());
    const std::string path = files::join(paths::documents(), manager->currentFilename().value_or(""));

    // Six seconds of the stream as the listener hears it, then quit.
    const int rate = capture.sink->snapshot().format.sampleRate;
    const size_t start = capture.sink->realFrames();
    ASSERT_TRUE(runMainUntil([&] { return capture.sink->realFrames() >= start + size_t(6 * rate); }, 20));
    const double heard = double(capture.sink->realFrames() - start) / rate;
    const auto t0 = std::chrono::steady_clock::now();
    ui::Application::shared().terminate();
    const double quitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // Nothing waited for the recorder but the quit path itself.
    EXPECT_FALSE(Recorder::instance().recordInProgress());
    EXPECT_EQ(0, Recorder::instance().finishingCount());
    EXPECT_LT(quitSeconds, kQuitRecordingWaitSeconds);
    EXPECT_FALSE(manager->currentFilename());

    Decoded d = decode(path);
    EXPECT_EQ("", d.errors) << path;
    // What was heard, plus at most the engine's read-ahead that the recording
    // starts with (a few seconds), is in the file.
    EXPECT_GT(d.seconds, heard - 0.3) << "heard " << heard;
    EXPECT_LT(d.seconds, heard + 6.0) << "heard " << heard;
    EXPECT_NEAR(d.probed, d.seconds, 0.15);
    if (c.mp3Encoded) {
        // The trailer was written: the frame count in the header covers every
        // frame FFmpeg decodes (the encoder's delay and padding aside).
        const long frames = xingFrames(path);
        ASSERT_GT(frames, 0) << "no trailer";
        EXPECT_NEAR(double(frames) * 1152 / 44100, d.seconds, 0.1);
    }

    // Listed as the recordings list lists a stopped recording, with the
    // measured playing time.
    auto list = manager->recordingsList();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(path, list[0]->filePath);
    EXPECT_EQ(RecordingsManager::timeItervalToDateStringMMSS(d.seconds), list[0]->duration);
    // The settings were saved on the way out as before.
    EXPECT_TRUE(files::exists(AppCore::settingsFilePath()));
}

INSTANTIATE_TEST_SUITE_P(
    Engines, QuitWhileRecording,
    ::testing::Values(
        EngineCase{"DecodingEngine", "tone.dat", "aac", "/media/tone.dat?loop=1&rate=64000&ctype=audio/aac", true},
        EngineCase{"StreamEngine", "tone.mp3", "mp3", "/media/tone.mp3?loop=1&rate=64000", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a recording the quit path waits for nothing.
TEST_F(QuitWhileRecording, WithoutARecordingQuitsAtOnce) {
    const auto t0 = std::chrono::steady_clock::now();
    ui::Application::shared().terminate();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.5);
    EXPECT_TRUE(core->recordsManager()->recordingsList().empty());
}

// While an MP3 file is finished the key window takes no touches; they come
// back with the last hide, also when two files were being finished at once.
TEST(RecorderTouchLockHooks, LocksTheKeyWindowUntilTheLastFileIsSaved) {
    auto window = std::make_shared<ui::Window>();
    window->makeKeyAndVisible();
    auto lock = std::make_shared<RecorderTouchLock>();
    lock->showProgress();
    EXPECT_FALSE(window->isUserInteractionEnabled());
    lock->showProgress();
    lock->updateProgress("42 %");
    EXPECT_EQ("42 %", lock->lastProgress());
    lock->hideProgress();
    EXPECT_FALSE(window->isUserInteractionEnabled());
    lock->hideProgress();
    EXPECT_TRUE(window->isUserInteractionEnabled());
    lock->hideProgress();   // an unmatched hide changes nothing
    EXPECT_TRUE(window->isUserInteractionEnabled());
    ui::Application::shared().reset();
}

}  // namespace
