// Playing a recording back through the audio output (a capture sink here):
// what the listener hears, the clock, pause, stop and the end of the file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/media/AudioFilePlayer.h"
#include "platform/media/AudioOutput.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempDir.h"

using namespace kvn;
using namespace kvn::test;

namespace {

// Each test gets its own 2 s, 440 Hz MP3, opened by a fresh player whose output lands in the
// capture sink at eight times real time. The finished handler only raises a counter, so tests
// drive the main loop until the count or the captured frames reach a target, then compare frames
// with the player's clock.
class RecordingPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        path = makeTone(dir.path(), "rec.mp3", 440, 2.0, "mp3");
        ASSERT_FALSE(path.empty());
        player = AudioFilePlayer::open(path);
        ASSERT_TRUE(player);
        player->setFinishedHandler([this] { ++finished; });
    }
    // The player goes first, while the sink and the counter its handler writes to still exist; the
    // short spin then lets work already queued on the main loop run.
    void TearDown() override {
        player.reset();
        spinMain(0.02);
    }
    TempDir dir;
    std::string path;
    CaptureScope capture{8.0};
    std::unique_ptr<AudioFilePlayer> player;
    int finished = 0;
};

TEST_F(RecordingPlayback, PlaysTheWholeFileOnceAndTellsTheEnd) {
    EXPECT_NEAR(player->duration(), 2.0, 0.1);
    EXPECT_FALSE(player->isPlaying());
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(runMainUntil([&] { return finished == 1; }, 10));
    EXPECT_FALSE(player->isPlaying());
    auto snap = capture.sink->snapshot();
    EXPECT_EQ(snap.format.sampleRate, 44100);
    EXPECT_EQ(snap.format.channels, 2);
    // Frames over the rate give seconds heard: 1.9 to 2.1 s is 83790 to 92610 frames.
    EXPECT_NEAR(double(snap.realFrames) / 44100, 2.0, 0.1);
    EXPECT_NEAR(player->currentTime(), 2.0, 0.1);
    auto report = analyseCapture(snap, 440);
    EXPECT_GT(report.toneRatio, 0.5);
    EXPECT_LT(report.longestGapMs, 100);

    // Played to the end: play starts again from the beginning.
    capture.sink->clear();
    // The sink was cleared, so its frames cover this run alone, while the counter carries on and
    // must reach 2.
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(runMainUntil([&] { return finished == 2; }, 10));
    EXPECT_NEAR(double(capture.sink->realFrames()) / 44100, 2.0, 0.1);
}

TEST_F(RecordingPlayback, PauseHoldsThePositionAndPlayResumes) {
    ASSERT_TRUE(player->play());
    // 22050 frames are half a second heard, which leaves the 0.4 s check below some slack.
    ASSERT_TRUE(runMainUntil([&] { return capture.sink->realFrames() > 44100 / 2; }, 10));
    player->pause();
    EXPECT_FALSE(player->isPlaying());
    double at = player->currentTime();
    EXPECT_GT(at, 0.4);
    spinMain(0.1);
    EXPECT_NEAR(player->currentTime(), at, 0.1);   // at most a pull already under way
    EXPECT_EQ(finished, 0);
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(runMainUntil([&] { return finished == 1; }, 10));
    // Nothing skipped, nothing repeated.
    EXPECT_NEAR(double(capture.sink->realFrames()) / 44100, 2.0, 0.1);
}

TEST_F(RecordingPlayback, StopIsNotTheEnd) {
    ASSERT_TRUE(player->play());
    // A quarter second, 11025 frames, is well short of the end, so a finish reported later could
    // only come from the stop.
    ASSERT_TRUE(runMainUntil([&] { return capture.sink->realFrames() > 44100 / 4; }, 10));
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_GT(player->currentTime(), 0.2);
    spinMain(0.2);
    EXPECT_EQ(finished, 0);
    // Destroying a playing player is safe too.
    ASSERT_TRUE(player->play());
    // The handler captures the fixture, so the spin after this would expose a late call as a
    // raised count.
    player.reset();
    spinMain(0.1);
    EXPECT_EQ(finished, 0);
}

TEST(RecordingPlaybackOpen, FilesWithoutAudioAreRefused) {
    TempDir dir;
    EXPECT_FALSE(AudioFilePlayer::open(dir.write("text.mp3", "no audio here\n")));
    EXPECT_FALSE(AudioFilePlayer::open(dir.write("empty.mp3", "")));
    EXPECT_FALSE(AudioFilePlayer::open(dir.file("missing.mp3")));
    EXPECT_FALSE(AudioFilePlayer::open(dir.path()));
}

}  // namespace
