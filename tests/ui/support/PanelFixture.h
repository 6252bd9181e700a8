#pragma once
// The recordings panel's tests: the whole application on the headless host
// (ListenFixture) with real playback. A looping tone on the loopback stream
// server plays as the station "Loop FM"; audio goes to a capture sink. The
// wall clock follows the virtual clock, so the panel's clocks (which count
// from dates) move only when the test advances time.
#include "tests/ui/support/ListenFixture.h"

#include <filesystem>

#include "engine/PlayerHandler.h"
#include "engine/Recorder.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Files.h"
#include "platform/media/AudioFilePlayer.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/platform/support/RowButtons.h"
#include "ui/records/RecordTab.h"
#include "ui/records/TabButton.h"
#include "ui/records/TabsView.h"

namespace kvn::test {

// 2026-12-16 10:00:00 UTC: the virtual clock's 0 on the wall.
inline constexpr double kPanelWallBase = 1797415200;

class PanelFixture : public ListenFixture {
protected:
    void SetUp() override {
        ListenFixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        ManualClock* clock = &host->clock();
        setWallClock([clock] { return kPanelWallBase + clock->now(); });
    }

    void TearDown() override {
        PlayerHandler::stop();
        if (auto s = ListenRadioViewController::existing())
            if (s->recordsPlayer()) s->recordsPlayer()->stop();
        Recorder::instance().waitUntilFinished();
        runPendingFor(0.1);
        ListenFixture::TearDown();
        capture.reset();
        stream.reset();
        setWallClock(nullptr);
    }

    // The stream server over the media folder and the capture sink
    // (speed: how much faster than real time the sink consumes; the server
    // is paced to match).
    void startStream(double speed = 4.0) {
        capture = std::make_unique<CaptureScope>(speed);
        speed_ = speed;
        ASSERT_FALSE(makeTone(media.path(), "tone.mp3", 440, 4.0, "mp3").empty());
        ASSERT_FALSE(makeTone(media.path(), "tone.dat", 440, 4.0, "aac").empty());
        stream = std::make_unique<StreamServer>(media.path());
        ASSERT_TRUE(stream->ok());
    }

    // The address of the looping tone: the stream engine (MP3 packets) or,
    // with decoding, the decoding engine (an MP3 recording).
    std::string loopURL(bool decoding = false) const {
        const int rate = int(16000 * speed_);
        return decoding ? stream->url("/media/tone.dat?loop=1&ctype=audio/aac&rate=" + std::to_string(rate))
                        : stream->url("/media/tone.mp3?loop=1&rate=" + std::to_string(rate));
    }

    StationRef loopStation(int id, const std::string& name, const std::string& url) {
        auto st = Station::initStation(*json::parse(R"({"name":")" + name + R"(","id_channel":)" +
                                                    std::to_string(id) + R"(,"urls":[{"bitrate":128,"url":")" +
                                                    url + R"("}]})"));
        stations[id] = st;
        return st;
    }

    // Opens "Loop FM" on the listening screen and waits until it plays.
    void playLoop(bool decoding = false) {
        auto st = loopStation(31, "Loop FM", loopURL(decoding));
        pop()->addStation(st);
        open(st, StationList::ofCategory(pop()), int(pop()->stations().size()) - 1);
        ASSERT_TRUE(waitFor([] { return PlayerHandler::isPlaying(); }, 20));
        settle(0.2);
        // The song poller has nothing to ask this server for.
        screen()->songFetcher()->setActive(false);
    }

    RecordTab& tab() const { return *screen()->tabsView()->fullRecTab(); }
    TabsView& panel() const { return *screen()->tabsView(); }
    std::shared_ptr<RecordingsManager> manager() const { return AppCore::instance()->recordsManager(); }

    void tapView(const ui::View& v) {
        host->tap(centreOf(v));
        host->runPending();
    }
    void openPanel() {
        tapView(*tab().tabButton());
        settle(0.5);
    }
    void tapRecord() { tapView(*tab().recButton()); }

    // Real time passes while the virtual clock stands still (audio flows,
    // other threads hand their work to the main loop).
    void runPendingFor(double realSeconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        while (std::chrono::steady_clock::now() < end) {
            host->runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Waits in real time, the virtual clock standing still, until pred holds.
    bool waitForReal(const std::function<bool()>& pred, double realSeconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            host->runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Moves the virtual clock by whole seconds, one tick at a time.
    void advanceSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) host->advance(1.0);
        host->runPending();
    }

    // What a row shows.
    std::string rowText(int row, int tag) const {
        auto cell = tab().recordingsTable()->cellForRow(ui::IndexPath{0, row});
        auto* l = cell ? dynamic_cast<ui::Label*>(cell->viewWithTag(tag)) : nullptr;
        return l ? l->text() : "<none>";
    }
    std::string rowName(int row) const { return rowText(row, RecordTab::kNameLabelTag); }
    std::string rowDuration(int row) const { return rowText(row, RecordTab::kDurationLabelTag); }
    ui::Rect rowLabelFrame(int row, int tag) const {
        auto cell = tab().recordingsTable()->cellForRow(ui::IndexPath{0, row});
        auto* l = cell ? cell->viewWithTag(tag) : nullptr;
        return l ? l->frame() : ui::Rect();
    }
    void tapRow(int row) {
        auto table = tab().recordingsTable();
        table->layoutIfNeeded();
        auto cell = table->cellForRow(ui::IndexPath{0, row});
        ASSERT_TRUE(cell) << row;
        tapView(*cell);
    }

    // Deletes the only recording through its row (the editing control, then
    // the confirmation, tapped): its file, its entry and its row go, editing ends.
    void deleteOnlyRecording(const std::string& path) {
        auto cell = tab().recordingsTable()->cellForRow(ui::IndexPath{0, 0});
        ASSERT_TRUE(cell);
        auto minus = editingControlPoint(*cell);
        ASSERT_TRUE(minus);
        host->tap(*minus);
        auto confirm = deleteConfirmationPoint(*cell);
        ASSERT_TRUE(confirm);
        host->tap(*confirm);
        settle(0.6);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_TRUE(manager()->recordingsList().empty());
        EXPECT_EQ(0, tab().recordingsTable()->numberOfRows(0));
        EXPECT_FALSE(tab().editMode());
    }

    std::string leftHeaderTitle() const {
        tab().recordsHeader()->layoutIfNeeded();
        auto* b = tab().recordsHeader()->leftButton();
        return b ? b->item()->title : "";
    }
    std::string rightHeaderTitle() const {
        tab().recordsHeader()->layoutIfNeeded();
        auto* b = tab().recordsHeader()->rightButton();
        return b ? b->item()->title : "";
    }

    // A launch that finds no categories: the connection alert, whose
    // "Recordings" button opens the listening screen on the recordings
    // panel, settled. Call it through ASSERT_NO_FATAL_FAILURE.
    void launchOffline() {
        startServer(R"({"cmd":{"4":{"json":{}}}})");
        delegate = launchApplication();
        ASSERT_TRUE(waitFor([&] {
            auto a = ui::AlertView::topAlert();
            return a && a->tag() == LaunchAlertConnectionError;
        }));
        ui::AlertView::topAlert()->pressButton(1);
        ASSERT_TRUE(waitFor([&] { return delegate->tabBarController() && !delegate->splashView(); }));
        settle(1.0);
    }

    // A recording as a previous run left it in Documents (listed at launch).
    std::string putRecording(const std::string& name, double seconds, int freq = 440) {
        files::createDirectories(paths::documents());
        std::string made = makeTone(paths::documents(), name + ".mp3", freq, seconds, "mp3");
        EXPECT_FALSE(made.empty()) << name;
        return made;
    }

    // Frames the capture sink has kept so far (silence included).
    size_t capturedFrames() const {
        auto snap = capture->sink->snapshot();
        return snap.samples.size() / size_t(std::max(1, snap.format.channels));
    }
    // What the capture sink heard since `from` frames.
    AudioReport heardSince(size_t fromFrame, double hz) const {
        auto snap = capture->sink->snapshot();
        const size_t ch = size_t(std::max(1, snap.format.channels));
        if (snap.samples.size() > fromFrame * ch)
            snap.samples.erase(snap.samples.begin(), snap.samples.begin() + std::ptrdiff_t(fromFrame * ch));
        else
            snap.samples.clear();
        return analyseCapture(snap, hz);
    }

    std::string shotPath(const std::string& name) const { return screenshotPath(name); }

    TempDir media;
    std::unique_ptr<CaptureScope> capture;
    std::unique_ptr<StreamServer> stream;
    double speed_ = 4.0;
};

}  // namespace kvn::test
