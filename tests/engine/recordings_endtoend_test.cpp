// One recording end to end through each engine: a looping loopback stream is
// played through the player facade, the application's recordings manager
// records about 5 s of it into Documents, and the recording is listed (at
// once, and again after a restart) with a sensible measured duration.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Station.h"
#include "core/UiHooks.h"
#include "engine/PlayerHandler.h"
#include "engine/Recorder.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/Paths.h"
#include "platform/media/AudioFilePlayer.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/engine/support/ScreenFakes.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"

using namespace kvn;
using namespace kvn::test;

namespace {

struct EngineCase {
    const char* name;
    const char* file;          // in the media folder
    const char* codec;         // for makeTone
    const char* query;         // the stream's address on the server
    uint32_t hint;             // the facade's resulting file-type hint
    const char* extension;     // of the recording
    double seconds = 4.0;      // of the tone file
};

class RecordingEndToEnd : public ::testing::TestWithParam<EngineCase> {
protected:
    void SetUp() override {
        screen = std::make_shared<FakeListeningScreen>(true, stationNamed("Loop FM"));
        hooks::setListeningScreen(screen);
        hooks::setAlertPresenter(alerts);
        NotificationCenter::defaultCenter().addObserver(this, "errorWhileRecording", nullptr,
                                                        [this](const Notification&) { ++errors; });
    }
    void TearDown() override {
        PlayerHandler::stop();
        PlayerHandler::resetForTesting();
        Recorder::instance().waitUntilFinished();
        NotificationCenter::defaultCenter().removeObserver(this);
        hooks::setListeningScreen(nullptr);
        hooks::setAlertPresenter(nullptr);
        spinMain(0.05);
    }
    TempDir home{TempDir::Home};
    TempDir media;
    std::shared_ptr<FakeListeningScreen> screen;
    std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
    int errors = 0;
};

TEST_P(RecordingEndToEnd, RecordsFiveSecondsAndListsThem) {
    const auto c = GetParam();
    ASSERT_FALSE(makeTone(media.path(), c.file, 440, c.seconds, c.codec).empty());
    StreamServer server(media.path());
    ASSERT_TRUE(server.ok());
    CaptureScope capture(4.0);   // four times real time, the server paced to match

    auto manager = std::make_shared<RecordingsManager>();   // the application's wiring
    EXPECT_TRUE(manager->recordingsList().empty());
    ASSERT_TRUE(PlayerHandler::playURL(server.url(c.query)));
    ASSERT_TRUE(runMainUntil([] { return PlayerHandler::isPlaying(); }, 20));
    EXPECT_EQ(PlayerHandler::fileTypeHint(), c.hint);

    ASSERT_TRUE(manager->recordCurrentStation());
    ASSERT_TRUE(Recorder::instance().recordInProgress());
    std::string name = manager->currentFilename().value_or("");
    EXPECT_NE(name.find(" - Loop FM"), std::string::npos) << name;
    EXPECT_EQ(std::filesystem::path(name).extension(), c.extension);

    // Five seconds of the stream as the listener hears it.
    const size_t start = capture.sink->realFrames();
    const int rate = capture.sink->snapshot().format.sampleRate;
    ASSERT_TRUE(runMainUntil([&] { return capture.sink->realFrames() >= start + size_t(5 * rate); }, 20));
    manager->stopRecording(true, "00:05");
    EXPECT_FALSE(Recorder::instance().recordInProgress());
    PlayerHandler::stop();
    Recorder::instance().waitUntilFinished();

    auto list = manager->recordingsList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->filePath, files::join(paths::documents(), name));
    EXPECT_EQ(list[0]->webName, "Loop FM");
    EXPECT_EQ(list[0]->duration, "00:05");

    auto player = AudioFilePlayer::open(list[0]->filePath);
    ASSERT_TRUE(player);
    // The stream engine's buffers and the decoding engine's backlog may add a
    // few seconds in front of what was heard.
    EXPECT_GT(player->duration(), 3.0);
    EXPECT_LT(player->duration(), 10.0);
    if (c.hint == FileTypeHintNone) {
        EXPECT_EQ(player->codecName(), "mp3");
        EXPECT_EQ(player->bitRate(), 128000);
    }

    // After a restart only MP3 recordings are listed again, measured.
    RecordingsManager again;
    auto relisted = again.recordingsList();
    if (std::string(c.extension) == ".mp3") {
        ASSERT_EQ(relisted.size(), 1u);
        EXPECT_EQ(relisted[0]->name, list[0]->name);
        EXPECT_GE(relisted[0]->duration, "00:03");
        EXPECT_LE(relisted[0]->duration, "00:10");
    } else {
        EXPECT_TRUE(relisted.empty());
    }
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(alerts->count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, RecordingEndToEnd,
    ::testing::Values(
        EngineCase{"StreamEngineMp3", "tone.mp3", "mp3", "/media/tone.mp3?loop=1&rate=64000", fourCC("MPG3"), ".mp3"},
        EngineCase{"StreamEngineAac", "tone.aac", "aac", "/media/tone.aac?loop=1&rate=64000", fourCC("adts"), ".m4a"},
        EngineCase{"DecodingEngine", "tone.dat", "aac", "/media/tone.dat?loop=1&rate=64000&ctype=audio/aac",
                   FileTypeHintNone, ".mp3"},
        // A WAVE file the stream engine cannot parse: the decoding engine
        // plays it and the recording is MP3. Long enough instead of looped (a
        // WAVE header states its length).
        EngineCase{"DecodingEngineWave", "tone.wav", "wav", "/media/tone.wav?rate=705600", FileTypeHintNone, ".mp3",
                   14.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
