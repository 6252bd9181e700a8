// Real Icecast fed by `ffmpeg -re`: the MP3 mount and the AAC mount both play
// through the facade and the stream engine, heard in real time by the
// capture sink (the tone dominates, the level is up, no gap over 100 ms).
#include <gtest/gtest.h>

#include "engine/Player.h"
#include "engine/PlayerHandler.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/support/MainLoop.h"

using namespace kvn;
using namespace kvn::test;

namespace {
IcecastServer* gIcecast = nullptr;

class PlayerIcecast : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gIcecast = new IcecastServer({"/tone.mp3:mp3:440", "/tone.aac:aac:660"}); }
    static void TearDownTestSuite() {
        delete gIcecast;
        gIcecast = nullptr;
    }
    void TearDown() override {
        PlayerHandler::stop();
        PlayerHandler::resetForTesting();
    }
};
}  // namespace

TEST_F(PlayerIcecast, Mp3AndAacMountsPlayThroughTheStreamEngine) {
    ASSERT_TRUE(gIcecast && gIcecast->ok());
    struct Case {
        const char* mount;
        uint32_t hint;
        uint32_t format;
        double tone;
    } cases[] = {
        {"/tone.mp3", kAudioFileMP3Type, kAudioFormatMPEGLayer3, 440},
        {"/tone.aac", kAudioFileAAC_ADTSType, kAudioFormatMPEG4AAC, 660},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        CaptureScope cap(1.0);
        ASSERT_TRUE(PlayerHandler::playURL(gIcecast->url(c.mount)));
        ASSERT_TRUE(runMainUntil([] { return PlayerHandler::isPlaying(); }, 15));
        EXPECT_TRUE(std::dynamic_pointer_cast<Player>(PlayerHandler::player()) != nullptr);
        EXPECT_EQ(PlayerHandler::fileTypeHint(), c.hint);
        EXPECT_EQ(PlayerHandler::audioFormat().mFormatID, c.format);
        // Three seconds of real-time listening once playing.
        ASSERT_TRUE(runMainUntil([&] { return cap.sink->realFrames() >= 3 * 44100; }, 10));
        EXPECT_TRUE(PlayerHandler::isPlaying());
        AudioReport r = analyseCapture(cap.sink->snapshot(), c.tone);
        EXPECT_GT(r.toneRatio, 0.5);
        EXPECT_GT(r.rms, 1000);
        EXPECT_LT(r.longestGapMs, 100);
        PlayerHandler::stop();
        PlayerHandler::resetForTesting();
    }
}
