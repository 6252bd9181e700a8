// Playing recordings from the recordings panel: the records mode and its
// full screen, the playback clock (pause keeps it), previous and next, a
// recording that ends, editing and deleting, rows that are reused, and the
// offline mode's connect button. Recordings are real MP3 files that a
// previous run left in Documents; the screen's stream player is a stand-in.
#include "tests/ui/support/PanelFixture.h"

#include "platform/ui/Animation.h"

using namespace kvn;
using namespace kvn::test;

namespace {

const char* kAlpha = "16.12.2026 09:00 - Alpha";
const char* kBravo = "16.12.2026 09:01 - Bravo";
const char* kCharlie = "16.12.2026 09:02 - Charlie";

class PanelPlayback : public PanelFixture {
protected:
    std::string L(const std::string& key) const { return strings::localized(key); }

    // Recordings of `seconds` each, then the application with a station on
    // the listening screen (radio mode) and the panel open.
    void start(double seconds, std::vector<std::string> names = {kAlpha, kBravo, kCharlie}, double speed = 1.0) {
        capture = std::make_unique<CaptureScope>(speed);
        int freq = 440;
        for (const auto& n : names) putRecording(n, seconds, freq += 110);
        startServer(script());
        launch();
        auto list = fillPop({{11, "Radio One"}});
        openAndPlay(stations[11], list, 0);
        openPanel();
        log.clear();
    }
    int selectedRow() const {
        auto sel = tab().recordingsTable()->indexPathForSelectedRow();
        return sel ? sel->row : -1;
    }
    bool recordPlays() const {
        auto* p = screen()->recordsPlayer();
        return p && p->isPlaying();
    }
};

TEST_F(PanelPlayback, ARowPlaysInFullScreenWithAClockThatPausesAndGoesOn) {
    start(20.0);
    ASSERT_EQ(3, tab().recordingsTable()->numberOfRows(0));
    EXPECT_EQ(kAlpha, rowName(0));
    EXPECT_EQ("00:20", rowDuration(0));
    EXPECT_EQ(ListenScreenModeRadio, screen()->mode());

    tapRow(0);
    EXPECT_EQ(ListenScreenModeRecords, screen()->mode());
    EXPECT_EQ((std::vector<std::string>{"pause"}), log);   // the stream pauses
    EXPECT_TRUE(recordPlays());
    EXPECT_EQ("00:00 / 00:20", rowDuration(0));
    settle(0.6);
    EXPECT_EQ(-80, panel().frame().origin.y);
    EXPECT_EQ(ui::Rect(0, 20, 320, 44), tab().recordsHeader()->frame());
    EXPECT_EQ(L("recordPanelTab"), tab().recordsHeader()->topItem()->title());
    EXPECT_EQ(L("recordPanelCloseButton"), leftHeaderTitle());
    EXPECT_EQ(L("favoritesEditButtonText"), rightHeaderTitle());
    EXPECT_EQ(325, tab().recordingsTable()->frame().size.height);
    EXPECT_EQ(ui::Rect(5, 10, 180, 20), rowLabelFrame(0, RecordTab::kNameLabelTag));
    EXPECT_EQ(ui::Rect(200, 6, 100, 30), rowLabelFrame(0, RecordTab::kDurationLabelTag));

    struct Step {
        const char* what;
        std::function<void()> act;
        int seconds;          // then the virtual clock moves this far
        const char* clock;    // what row 0 shows
        bool plays;
    };
    const std::vector<Step> steps = {
        {"counting", [] {}, 3, "00:03 / 00:20", true},
        {"paused", [&] { screen()->pausePlayAction(); }, 5, "00:03 / 00:20", false},
        {"resumed", [&] { screen()->pausePlayAction(); }, 0, "00:03 / 00:20", true},
        {"going on", [] {}, 2, "00:05 / 00:20", true},
    };
    for (const auto& s : steps) {
        s.act();
        advanceSeconds(s.seconds);
        EXPECT_EQ(s.clock, rowDuration(0)) << s.what;
        EXPECT_EQ(s.plays, recordPlays()) << s.what;
        EXPECT_EQ(s.plays, screen()->isPlayingNow()) << s.what;
    }
    // What was heard is the recording's tone.
    ASSERT_TRUE(waitFor([&] { return capture->sink->realFrames() > 44100; }, 10));
    EXPECT_GT(analyseCapture(capture->sink->snapshot(), 550).toneRatio, 0.5);

    // The close button: back to the open panel in radio mode, the row plain.
    tab().recordsHeader()->topItem()->leftBarButtonItem()->press();
    settle(0.6);
    EXPECT_EQ(ListenScreenModeRadio, screen()->mode());
    EXPECT_FALSE(screen()->recordsPlayer());
    EXPECT_EQ(50, panel().frame().origin.y);
    EXPECT_EQ(200, tab().recordingsTable()->frame().size.height);
    EXPECT_EQ(-24, tab().recordsHeader()->frame().origin.y);
    EXPECT_EQ("00:20", rowDuration(0));
    EXPECT_EQ(ui::Rect(5, 10, 230, 20), rowLabelFrame(0, RecordTab::kNameLabelTag));
    EXPECT_EQ(ui::Rect(250, 6, 50, 30), rowLabelFrame(0, RecordTab::kDurationLabelTag));
    EXPECT_EQ(-1, selectedRow());
    advanceSeconds(2);
    EXPECT_EQ("00:20", rowDuration(0));
}

TEST_F(PanelPlayback, PreviousAndNextMoveThroughTheListAndWrap) {
    start(20.0);
    tapRow(1);
    settle(0.6);
    advanceSeconds(2);
    EXPECT_EQ("00:02 / 00:20", rowDuration(1));
    struct Step {
        const char* what;
        std::function<void()> act;
        int row;   // the selected row afterwards, its clock restarted
    };
    const std::vector<Step> steps = {
        {"next", [&] { screen()->nextTrackAction(); }, 2},
        {"next after the last wraps", [&] { screen()->nextTrackAction(); }, 0},
        {"previous on the first does nothing", [&] { screen()->previousTrackAction(); }, 0},
        {"next", [&] { screen()->nextTrackAction(); }, 1},
        {"previous", [&] { screen()->previousTrackAction(); }, 0},
    };
    int clock = 0;
    for (const auto& s : steps) {
        const int before = selectedRow();
        s.act();
        host->runPending();
        EXPECT_EQ(s.row, selectedRow()) << s.what;
        EXPECT_TRUE(recordPlays()) << s.what;
        clock = s.row == before ? clock + 1 : 1;
        advanceSeconds(1);
        EXPECT_EQ("00:0" + std::to_string(clock) + " / 00:20", rowDuration(s.row)) << s.what;
        for (int r = 0; r < 3; ++r) {
            if (r != s.row) {
                EXPECT_EQ("00:20", rowDuration(r)) << s.what << " row " << r;
            }
        }
    }
}

TEST_F(PanelPlayback, ARecordingThatEndsStartsTheNext) {
    start(1.0, {kAlpha, kBravo}, 4.0);
    tapRow(0);
    EXPECT_EQ("00:00 / 00:01", rowDuration(0));
    // The end is reported on the main loop; the virtual clock stands still.
    ASSERT_TRUE(waitFor([&] { return selectedRow() == 1; }, 10));
    EXPECT_TRUE(recordPlays());
    EXPECT_TRUE(screen()->isPlayingNow());
    EXPECT_EQ("00:00 / 00:01", rowDuration(1));
    EXPECT_EQ("00:01", rowDuration(0));
    // ...and after the last, the first.
    ASSERT_TRUE(waitFor([&] { return selectedRow() == 0; }, 10));
    EXPECT_TRUE(recordPlays());
}

TEST_F(PanelPlayback, DeletingTheLastRecordingLeavesEditMode) {
    start(3.0, {kAlpha});
    tapRow(0);
    settle(0.6);
    advanceSeconds(1);
    ASSERT_EQ(L("favoritesEditButtonText"), rightHeaderTitle());
    tab().recordsHeader()->topItem()->rightBarButtonItem()->press();
    settle(0.6);
    EXPECT_TRUE(tab().editMode());
    EXPECT_EQ(L("favoritesDoneButtonText"), rightHeaderTitle());
    EXPECT_FALSE(recordPlays());                  // playing pauses
    EXPECT_EQ("00:03", rowDuration(0));            // the row is plain again
    EXPECT_EQ(ui::Rect(5, 10, 200, 20), rowLabelFrame(0, RecordTab::kNameLabelTag));

    const std::string path = manager()->recordingsList().at(0)->filePath;
    ASSERT_NO_FATAL_FAILURE(deleteOnlyRecording(path));
    EXPECT_EQ("", rightHeaderTitle());
    // An empty list: next says so, previous and the clock do nothing.
    EXPECT_FALSE(tab().nextTrack());
    tab().prevTrack();
    tab().startCellTimer();
    advanceSeconds(2);
    EXPECT_FALSE(tab().paused());
}

// A swipe on a row while a recording plays: the header's Edit button goes,
// playback pauses and the row's clock stops; "Delete" removes that
// recording's file and row, and the Edit button comes back. Deleting the
// last one that way leaves no Edit button.
TEST_F(PanelPlayback, ASwipeDeletesARecordingAndPausesPlayback) {
    start(20.0, {kAlpha, kBravo});
    auto table = tab().recordingsTable();
    tapRow(0);
    settle(0.6);
    advanceSeconds(1);
    ASSERT_TRUE(recordPlays());
    ASSERT_EQ("00:01 / 00:20", rowDuration(0));
    ASSERT_EQ(L("favoritesEditButtonText"), rightHeaderTitle());

    struct Row {
        const char* what;
        int row;
        std::vector<std::string> left;   // the recordings' names afterwards
        std::string editButton;          // the header's right button afterwards
    };
    const std::vector<Row> rows = {
        {"the other recording", 1, {kAlpha}, L("favoritesEditButtonText")},
        {"the last one", 0, {}, ""},
    };
    for (const auto& r : rows) {
        const std::string path = manager()->recordingsList().at(size_t(r.row))->filePath;
        swipeRowLeft(*host, *table, r.row);
        settle(0.3);
        host->render();   // laid out as the user sees it
        auto cell = table->cellForRow(ui::IndexPath{0, r.row});
        ASSERT_TRUE(cell) << r.what;
        auto* confirm = rowButton(*cell, true);
        ASSERT_TRUE(confirm) << r.what;
        EXPECT_EQ("", rightHeaderTitle()) << r.what;
        EXPECT_FALSE(tab().editMode()) << r.what;   // one row, not the list
        EXPECT_FALSE(recordPlays()) << r.what;
        EXPECT_FALSE(screen()->isPlayingNow()) << r.what;
        if (r.row == 1) {
            EXPECT_EQ("00:20", rowDuration(0));   // the clock has stopped
            advanceSeconds(1);
            EXPECT_EQ("00:20", rowDuration(0));
            host->render();
            EXPECT_TRUE(host->screenshot(shotPath("panel_swipe_delete")));
        }

        host->tap(screenCentre(*confirm));
        settle(0.6);
        EXPECT_FALSE(std::filesystem::exists(path)) << r.what;
        std::vector<std::string> names;
        for (const auto& rec : manager()->recordingsList()) names.push_back(rec->name);
        EXPECT_EQ(r.left, names) << r.what;
        EXPECT_EQ(int(r.left.size()), table->numberOfRows(0)) << r.what;
        if (!r.left.empty()) { EXPECT_EQ(r.left[0], rowName(0)) << r.what; }
        EXPECT_EQ(r.editButton, rightHeaderTitle()) << r.what;
        EXPECT_FALSE(tab().editMode()) << r.what;
    }
}

TEST_F(PanelPlayback, RowsShowTheirOwnRecordingWhateverCellTheyReuse) {
    start(20.0, {kAlpha, kBravo, kCharlie});
    auto table = tab().recordingsTable();

    // A list that changed under the table: rows past its end show nothing
    // and do nothing.
    auto stray = tab().cellForRow(table.get(), ui::IndexPath{0, 7});
    ASSERT_TRUE(stray);
    tab().didSelectRow(table.get(), ui::IndexPath{0, 7});
    EXPECT_EQ(ListenScreenModeRadio, screen()->mode());
    EXPECT_FALSE(screen()->recordsPlayer());

    // The running clock and its row survive a reload.
    tapRow(0);
    settle(0.6);
    advanceSeconds(2);
    manager()->deleteRecordWithID(2);   // as the web page deletes
    host->runPending();
    table->layoutIfNeeded();
    EXPECT_EQ(2, table->numberOfRows(0));
    EXPECT_EQ("00:02 / 00:20", rowDuration(0));
    EXPECT_EQ(ui::Rect(200, 6, 100, 30), rowLabelFrame(0, RecordTab::kDurationLabelTag));
    advanceSeconds(1);
    EXPECT_EQ("00:03 / 00:20", rowDuration(0));
    EXPECT_EQ("00:20", rowDuration(1));

    // Edit mode's widths survive a reload too.
    tab().enterEditMode();
    settle(0.6);
    putRecording("16.12.2026 09:05 - Delta", 2.0);
    manager()->addNewRecordWithFilename("16.12.2026 09:05 - Delta.mp3", "00:02");
    host->runPending();
    table->layoutIfNeeded();
    ASSERT_EQ(3, table->numberOfRows(0));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(ui::Rect(5, 10, 200, 20), rowLabelFrame(r, RecordTab::kNameLabelTag)) << r;
    tab().leaveEditMode();
    settle(0.6);

    // A recording that takes a deleted one's name shows its own duration.
    manager()->deleteRecordWithID(1);   // Alpha, after Delta
    host->runPending();
    putRecording(kAlpha, 7.0);
    manager()->addNewRecordWithFilename(std::string(kAlpha) + ".mp3", "00:07");
    host->runPending();
    table->layoutIfNeeded();
    EXPECT_EQ(kAlpha, rowName(0));
    EXPECT_EQ("00:07", rowDuration(0));
    EXPECT_EQ(ui::Rect(5, 10, 230, 20), rowLabelFrame(0, RecordTab::kNameLabelTag));
    EXPECT_EQ(ui::Rect(250, 6, 50, 30), rowLabelFrame(0, RecordTab::kDurationLabelTag));
}

TEST_F(PanelPlayback, OfflineConnectButtonConnectsAgainAndLaterFullScreensClose) {
    putRecording(kAlpha, 5.0);
    ASSERT_NO_FATAL_FAILURE(launchOffline());   // no categories: the recordings mode
    EXPECT_EQ(screen(), nav()->topViewController());
    EXPECT_FALSE(screen()->station());
    EXPECT_EQ(ListenScreenModeRecords, screen()->mode());
    EXPECT_EQ(-80, panel().frame().origin.y);
    EXPECT_EQ(20, tab().recordsHeader()->frame().origin.y);
    EXPECT_EQ(L("recordPanelConnectButton"), leftHeaderTitle());
    EXPECT_EQ(L("favoritesEditButtonText"), rightHeaderTitle());
    EXPECT_EQ(kAlpha, rowName(0));
    ASSERT_TRUE(host->screenshot(shotPath("panel_offline")));

    // Connect: the panel closes, the screen goes back to radio mode and the
    // start-up's splash connects again.
    setScript(script());
    const int loads = delegate->loadsCompleted();
    tab().recordsHeader()->topItem()->leftBarButtonItem()->press();
    EXPECT_TRUE(delegate->splashView());
    EXPECT_EQ(ListenScreenModeRadio, screen()->mode());
    EXPECT_NE(screen(), nav()->topViewController());
    ASSERT_TRUE(waitFor([&] { return delegate->loadsCompleted() > loads && !delegate->splashView(); }));
    EXPECT_EQ(CoreModeOnline, AppCore::instance()->mode());
    settle(0.6);
    EXPECT_EQ(300, panel().frame().origin.y);
    EXPECT_EQ(-24, tab().recordsHeader()->frame().origin.y);

    // Later, with a station, full screen offers the close button.
    playback = std::make_shared<RecordingPlayback>();
    playback->log = &log;
    screen()->setPlayback(playback);
    auto list = fillPop({{11, "Radio One"}});
    openAndPlay(stations[11], list, 0);
    openPanel();
    tapRow(0);
    settle(0.6);
    EXPECT_EQ(ListenScreenModeRecords, screen()->mode());
    EXPECT_EQ(L("recordPanelCloseButton"), leftHeaderTitle());
    tab().recordsHeader()->topItem()->leftBarButtonItem()->press();
    settle(0.6);
    EXPECT_EQ(ListenScreenModeRadio, screen()->mode());
    EXPECT_EQ(50, panel().frame().origin.y);
}

}  // namespace
