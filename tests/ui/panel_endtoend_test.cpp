// The recordings panel end to end: a loopback stream plays, five seconds of
// it are recorded from the panel (an MP3 recording, finished behind the
// saving overlay), the recording is listed with its duration, played in the
// records mode and heard at the capture sink, then deleted. Screenshots of
// the panel's states, in English and in Russian.
#include "tests/ui/support/PanelFixture.h"

#include "app/RecorderTouchLock.h"
#include "engine/RecorderHooks.h"
#include "ui/shell/SavingOverlay.h"

using namespace kvn;
using namespace kvn::test;

namespace {

// Sits in front of the application's saving overlay: notes every call and
// what the user sees while the overlay is up.
struct OverlayWatch : RecorderProgressHooks {
    std::shared_ptr<RecorderTouchLock> real;
    std::function<void(const std::string&)> onUpdate;
    std::vector<std::string> calls;
    bool coveredTheScreen = false;
    void showProgress() override {
        real->showProgress();
        calls.push_back("show");
        auto* key = ui::Application::shared().keyWindow();
        const auto& o = real->overlay();
        coveredTheScreen = key && o && o->superview() == key && key->subviews().back() == o &&
                           !key->isUserInteractionEnabled() && o->frame() == ui::Rect(0, 0, 320, 480) &&
                           o->hitTest(ui::Point(160, 240)) == o.get();
    }
    void updateProgress(const std::string& text) override {
        real->updateProgress(text);
        calls.push_back(text);
        if (onUpdate) onUpdate(text);
    }
    void hideProgress() override {
        real->hideProgress();
        calls.push_back("hide");
    }
};

class PanelEndToEnd : public PanelFixture {
protected:
    void TearDown() override {
        hooks::setRecorderProgress(nullptr);
        strings::setLanguage("en");
        PanelFixture::TearDown();
    }
    std::string L(const std::string& key) const { return strings::localized(key); }
};

TEST_F(PanelEndToEnd, RecordFromThePanelPlayItInRecordsModeAndDeleteIt) {
    startServer(script());
    startStream();
    launch(true);
    auto watch = std::make_shared<OverlayWatch>();
    watch->real = std::dynamic_pointer_cast<RecorderTouchLock>(hooks::recorderProgress());
    ASSERT_TRUE(watch->real);
    bool shot = false;
    watch->onUpdate = [&](const std::string&) {
        if (!shot) shot = host->screenshot(shotPath("panel_saving_overlay"));
    };
    hooks::setRecorderProgress(watch);

    playLoop(true);   // the decoding engine: the recording is encoded to MP3
    ASSERT_EQ(FileTypeHintNone, PlayerHandler::fileTypeHint());
    ASSERT_TRUE(host->screenshot(shotPath("panel_closed")));
    openPanel();
    ASSERT_TRUE(host->screenshot(shotPath("panel_open")));

    // Five seconds of the stream as the listener hears it, the clock moving with them.
    const std::string name = formatDate(nowSeconds(), "dd.MM.yyyy HH:mm") + " - Loop FM";
    tapRecord();
    ASSERT_TRUE(Recorder::instance().recordInProgress());
    const size_t start = capture->sink->realFrames();
    const size_t rate = size_t(capture->sink->snapshot().format.sampleRate);
    for (size_t s = 1; s <= 5; ++s) {
        ASSERT_TRUE(waitForReal([&] { return capture->sink->realFrames() >= start + s * rate; }, 20)) << s;
        host->advance(1.0);
    }
    EXPECT_EQ("00:05", tab().timerLabel()->text());
    ASSERT_TRUE(host->screenshot(shotPath("panel_recording")));

    tapRecord();   // stop: the file is finished behind the overlay
    ASSERT_TRUE(waitForReal([&] { return Recorder::instance().finishingCount() == 0 && !watch->real->overlay(); }, 20));
    host->runPending();
    ASSERT_GE(watch->calls.size(), 3u);
    EXPECT_EQ("show", watch->calls.front());
    EXPECT_EQ("100 %", watch->calls[watch->calls.size() - 2]);
    EXPECT_EQ("hide", watch->calls.back());
    EXPECT_TRUE(watch->coveredTheScreen);
    EXPECT_TRUE(shot);
    EXPECT_TRUE(touchesEnabled());

    auto list = manager()->recordingsList();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(name, list[0]->name);
    EXPECT_EQ("00:05", list[0]->duration);
    EXPECT_EQ(name, rowName(0));
    EXPECT_EQ("00:05", rowDuration(0));
    const std::string path = list[0]->filePath;
    {
        auto measured = AudioFilePlayer::open(path);
        ASSERT_TRUE(measured);
        EXPECT_EQ("mp3", measured->codecName());
        EXPECT_GT(measured->duration(), 3.0);
        EXPECT_LT(measured->duration(), 10.0);
    }

    // The recording plays through the listening screen's records mode.
    const size_t mark = capturedFrames();
    tapRow(0);
    EXPECT_EQ(ListenScreenModeRecords, screen()->mode());
    EXPECT_FALSE(PlayerHandler::isPlaying());   // the stream paused
    settle(0.6);
    advanceSeconds(2);
    EXPECT_EQ("00:02 / 00:05", rowDuration(0));
    ASSERT_TRUE(host->screenshot(shotPath("panel_fullscreen")));
    ASSERT_TRUE(waitForReal([&] { return capturedFrames() >= mark + 3 * rate; }, 20));
    const AudioReport heard = heardSince(mark, 440);
    EXPECT_GT(heard.toneRatio, 0.5);
    EXPECT_GT(heard.rms, 1000);
    EXPECT_GT(heard.audibleSeconds, 2.0);

    // Deleting it removes the row and the file.
    tab().recordsHeader()->topItem()->rightBarButtonItem()->press();
    settle(0.6);
    ASSERT_TRUE(host->screenshot(shotPath("panel_editing")));
    ASSERT_NO_FATAL_FAILURE(deleteOnlyRecording(path));
}

TEST_F(PanelEndToEnd, RussianScreens) {
    strings::setLanguage("ru");
    capture = std::make_unique<CaptureScope>(4.0);
    putRecording("16.12.2026 09:00 - Радио Рекорд", 20.0);
    putRecording("16.12.2026 09:30 - Европа Плюс, вечерний эфир с длинным названием", 12.0);
    startServer(script());
    launch();
    auto list = fillPop({{11, "Радио Один"}});
    openAndPlay(stations[11], list, 0);
    openPanel();
    ASSERT_TRUE(host->screenshot(shotPath("panel_open_ru")));
    tapRow(1);
    settle(0.6);
    advanceSeconds(3);
    ASSERT_TRUE(host->screenshot(shotPath("panel_fullscreen_ru")));
    EXPECT_EQ("Закрыть", tab().recordsHeader()->topItem()->leftBarButtonItem()->title);
    auto overlay = std::make_shared<SavingOverlay>();
    overlay->showIn(ui::Application::shared().keyWindow());
    overlay->updateProgress("42 %");
    ASSERT_TRUE(host->screenshot(shotPath("panel_saving_overlay_ru")));
    overlay->hide();
}

}  // namespace
