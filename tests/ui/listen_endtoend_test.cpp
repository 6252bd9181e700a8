// End to end: the listening screen with the real player facade and stream
// engine, a real-rate loopback stream and the capture sink in place of the
// sound card. Entering a station plays its tone once the panel has grown;
// a swipe brings the next station's tone.
#include "tests/ui/support/ListenFixture.h"

#include "tests/engine/support/PlaybackSupport.h"
#include "tests/support/Media.h"

using namespace kvn;
using namespace kvn::test;

namespace {

class ListenEndToEnd : public ListenFixture {
protected:
    void SetUp() override {
        ListenFixture::SetUp();
        ASSERT_FALSE(makeTone(media.path(), "tone440.mp3", 440, 20).empty());
        ASSERT_FALSE(makeTone(media.path(), "tone880.mp3", 880, 20).empty());
        streams = std::make_unique<StreamServer>(media.path());
        ASSERT_TRUE(streams->ok());
    }
    void TearDown() override {
        PlayerHandler::stop();
        ListenFixture::TearDown();
    }
    StationRef toneStation(int id, const std::string& name, int hz) {
        const std::string url = streams->url("/media/tone" + std::to_string(hz) + ".mp3?rate=16000&burst=32000&loop=1");
        auto st = Station::initStation(*json::parse(R"({"name":")" + name + R"(","id_channel":)" +
                                                    std::to_string(id) + R"(,"urls":[{"bitrate":128,"url":")" +
                                                    url + R"("}]})"));
        stations[id] = st;
        return st;
    }
    // Moves the virtual clock along with the real one until pred holds.
    bool realTime(const std::function<bool()>& pred, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            host->advance(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    double toneOfLast(double seconds, double hz) {
        auto snap = capture.sink->snapshot();
        const size_t frames = size_t(seconds * snap.format.sampleRate);
        const int ch = snap.format.channels;
        if (ch <= 0 || snap.samples.size() < frames * ch) return 0;
        return toneShare(snap.samples.data() + snap.samples.size() - frames * ch, frames, ch,
                         snap.format.sampleRate, hz);
    }

    TempDir media;
    std::unique_ptr<StreamServer> streams;
    CaptureScope capture{1.0};
};

TEST_F(ListenEndToEnd, EnterHearSwipeHearTheNext) {
    startServer(script());
    launch(true);
    pop()->addStation(toneStation(81, "Four Forty", 440));
    pop()->addStation(toneStation(82, "Eight Eighty", 880));
    auto list = StationList::ofCategory(pop());
    open(stations[81], list, 0);

    // Nothing reaches the sink before the panel has grown into view.
    realTime([] { return false; }, 1.0);
    EXPECT_FALSE(capture.sink->hasFirstAudio());
    ASSERT_TRUE(realTime([&] { return capture.sink->hasFirstAudio(); }, 20));
    EXPECT_TRUE(screen()->isPlayingNow());
    realTime([] { return false; }, 2.0);
    EXPECT_GT(toneOfLast(1.0, 440), 0.5);

    // A swipe: the next station's tone replaces it a second later.
    const ui::Point mid = centreOf(*screen()->scrollView());
    host->drag(mid, ui::Point(mid.x - 200, mid.y), 0.2);
    ASSERT_TRUE(realTime([&] { return PlayerHandler::url().find("tone880") != std::string::npos; }, 10));
    capture.sink->clear();
    ASSERT_TRUE(realTime([&] { return capture.sink->realFrames() > 44100 * 2; }, 20));
    EXPECT_GT(toneOfLast(1.0, 880), 0.5);
    EXPECT_LT(toneOfLast(1.0, 440), 0.2);
    EXPECT_EQ("Eight Eighty", title());
}

}  // namespace
