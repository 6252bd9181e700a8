// The recordings panel's record button and recording clock against a real
// looping stream: the clock's minutes and seconds, the 90-minute parts, the
// button with no stream, what stops a recording (a play request, closing
// the panel) and the recorder's error.
#include "tests/ui/support/PanelFixture.h"

using namespace kvn;
using namespace kvn::test;

namespace {

class PanelRecord : public PanelFixture {
protected:
    std::string L(const std::string& key) const { return strings::localized(key); }
    bool fileExists(const std::string& name) const {
        return std::filesystem::exists(files::join(paths::documents(), name));
    }
    // Waits until the stream plays (a busy machine may be buffering it).
    void waitUntilPlaying() { ASSERT_TRUE(waitForReal([] { return PlayerHandler::isPlaying(); }, 30)); }
    // Waits until real audio has reached the running recording's file.
    void waitForAudioInFile() {
        EXPECT_TRUE(waitForReal(
            [&] {
                auto name = manager()->currentFilename();
                std::error_code ec;
                return name && std::filesystem::file_size(files::join(paths::documents(), *name), ec) > 0 && !ec;
            },
            30));
    }
    // Starts recording from the open panel and lets real audio reach the file.
    std::string startRecording() {
        waitUntilPlaying();
        const std::string expected = formatDate(nowSeconds(), "dd.MM.yyyy HH:mm") + " - Loop FM";
        tapRecord();
        EXPECT_TRUE(tab().recButton()->checked());
        EXPECT_TRUE(Recorder::instance().recordInProgress());
        EXPECT_EQ(L("recordPanelRecordInProgress"), tab().recordStatus()->text());
        waitForAudioInFile();
        return expected;
    }
    void expectIdle(const std::string& what) {
        EXPECT_FALSE(Recorder::instance().recordInProgress()) << what;
        EXPECT_FALSE(tab().recButton()->checked()) << what;
        EXPECT_EQ("00:00", tab().timerLabel()->text()) << what;
        EXPECT_EQ(L("recordPanelNewRecord"), tab().recordStatus()->text()) << what;
    }
};

TEST_F(PanelRecord, ClockReadsMinutesAndSecondsAndAPartEndsAtNinetyMinutes) {
    startServer(script());
    startStream();
    launch(true);
    playLoop();
    openPanel();
    EXPECT_EQ(50, panel().frame().origin.y);
    EXPECT_EQ(1.0, panel().gradient()->alpha());
    // The handle rises by the difference of its two pictures, less 2.
    const auto& handle = tab().tabButton();
    EXPECT_EQ(2, handle->heightDiff());
    EXPECT_EQ(-2, handle->frame().origin.y);
    EXPECT_EQ(1.0, handle->activeView()->alpha());
    EXPECT_EQ(0.0, handle->normalView()->alpha());
    EXPECT_EQ(L("recordPanel"), handle->buttonLabel()->text());
    expectIdle("before");

    const std::string first = startRecording();
    struct Row {
        int at;   // seconds after the start
        const char* clock;
    };
    const std::vector<Row> rows = {{5, "00:05"},   {545, "09:05"},  {600, "10:00"},
                                   {3599, "59:59"}, {3600, "60:00"}, {5399, "89:59"}};
    int elapsed = 0;
    for (const auto& r : rows) {
        advanceSeconds(r.at - elapsed);
        elapsed = r.at;
        EXPECT_EQ(r.clock, tab().timerLabel()->text()) << r.at;
        EXPECT_TRUE(manager()->recordingsList().empty()) << r.at;
    }

    // The tick that shows 90:00 keeps the part with that duration and, the
    // stream still playing, starts the next one at once.
    const std::string second = formatDate(nowSeconds() + 1, "dd.MM.yyyy HH:mm") + " - Loop FM";
    advanceSeconds(1);
    auto list = manager()->recordingsList();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(first, list[0]->name);
    EXPECT_EQ("90:00", list[0]->duration);
    EXPECT_EQ(first, rowName(0));
    EXPECT_EQ("90:00", rowDuration(0));
    EXPECT_EQ("00:00", tab().timerLabel()->text());
    EXPECT_TRUE(Recorder::instance().recordInProgress());
    EXPECT_TRUE(tab().recButton()->checked());
    EXPECT_EQ(L("recordPanelRecordInProgress"), tab().recordStatus()->text());
    EXPECT_EQ(second + ".mp3", manager()->currentFilename().value_or(""));
    advanceSeconds(2);
    EXPECT_EQ("00:02", tab().timerLabel()->text());

    // The stream pauses before the second part's 90:00: that part is kept and
    // no third one starts.
    runPendingFor(0.5);
    advanceSeconds(5397);
    EXPECT_EQ("89:59", tab().timerLabel()->text());
    screen()->pausePlayAction();
    ASSERT_TRUE(waitFor([] { return !PlayerHandler::isPlaying(); }));
    advanceSeconds(1);
    list = manager()->recordingsList();
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(second, list[0]->name);
    EXPECT_EQ("90:00", list[0]->duration);
    settle(0.5);
    expectIdle("after the stream paused");
    EXPECT_TRUE(fileExists(first + ".mp3"));
    EXPECT_TRUE(fileExists(second + ".mp3"));
}

TEST_F(PanelRecord, RecordWithNoStreamPlayingStartsNothing) {
    startServer(script());
    launch();   // the screen drives a stand-in player: no stream plays
    auto list = fillPop({{11, "Alpha"}});
    openAndPlay(stations[11], list, 0);
    ASSERT_TRUE(screen()->isPlayingNow());
    ASSERT_FALSE(PlayerHandler::isPlaying());
    openPanel();
    tapRecord();
    settle(0.5);
    expectIdle("no stream");
    EXPECT_EQ(0.0, tab().recButton()->glowView()->alpha());
    settle(3.0);
    EXPECT_EQ("00:00", tab().timerLabel()->text());
    const auto documents = files::listDirectory(paths::documents());
    EXPECT_TRUE(std::none_of(documents.begin(), documents.end(),
                             [](const std::string& n) { return n.find("Alpha") != std::string::npos; }));
    EXPECT_TRUE(manager()->recordingsList().empty());
}

TEST_F(PanelRecord, APlayRequestAndClosingThePanelStopAndKeepTheRecording) {
    startServer(script());
    startStream();
    launch(true);
    playLoop();
    struct Row {
        const char* name;
        std::function<void()> act;
        double panelY;   // where the panel is afterwards
    };
    const std::vector<Row> rows = {
        {"a play request", [&] { PlayerHandler::playURL(loopURL()); }, 50},
        {"closing the panel", [&] { tapView(*tab().tabButton()); }, 300},
    };
    size_t kept = 0;
    for (const auto& r : rows) {
        ASSERT_TRUE(waitFor([] { return PlayerHandler::isPlaying(); }, 20)) << r.name;
        if (!tab().selected()) openPanel();
        const std::string name = startRecording();
        advanceSeconds(3);
        EXPECT_EQ("00:03", tab().timerLabel()->text()) << r.name;
        r.act();
        settle(0.6);   // closing stops the recording when the panel is down
        auto list = manager()->recordingsList();
        ASSERT_EQ(++kept, list.size()) << r.name;
        EXPECT_EQ("00:03", list[0]->duration) << r.name;
        EXPECT_EQ(0u, list[0]->name.rfind(name, 0)) << r.name << " " << list[0]->name;
        EXPECT_TRUE(std::filesystem::exists(list[0]->filePath)) << r.name;
        expectIdle(r.name);
        EXPECT_EQ(r.panelY, panel().frame().origin.y) << r.name;
        advanceSeconds(2);
        EXPECT_EQ("00:00", tab().timerLabel()->text()) << r.name;
    }
    EXPECT_EQ(0.0, panel().gradient()->alpha());
    EXPECT_EQ(0, tab().tabButton()->frame().origin.y);
    EXPECT_EQ(1.0, tab().tabButton()->normalView()->alpha());
}

TEST_F(PanelRecord, ARecorderErrorStopsTheClockKeepsNothingAndSaysSo) {
    startServer(script());
    startStream();
    launch(true);
    playLoop();
    openPanel();
    const std::string name = startRecording();
    advanceSeconds(4);
    Recorder::instance().errorWhileRecording();   // what a failed write does
    host->runPending();
    expectIdle("error");
    EXPECT_TRUE(manager()->recordingsList().empty());
    EXPECT_FALSE(manager()->currentFilename());
    auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(1u, alerts.size());
    EXPECT_EQ(L("alertHeader"), alerts[0]->title());
    EXPECT_EQ(L("alertRecordsErrorRecording"), alerts[0]->message());
    ASSERT_EQ(1, alerts[0]->numberOfButtons());
    EXPECT_EQ("OK", alerts[0]->buttonTitle(0));
    EXPECT_NE(L("alertRecordsErrorRecording"), "alertRecordsErrorRecording");
    // The file stays on disk, unlisted.
    EXPECT_TRUE(fileExists(name + ".mp3"));
    alerts[0]->pressButton(0);
    settle(0.5);
    // The panel records again afterwards.
    startRecording();
    advanceSeconds(2);
    tapRecord();
    ASSERT_EQ(1u, manager()->recordingsList().size());
    EXPECT_EQ("00:02", manager()->recordingsList()[0]->duration);
}

// The record button tapped while an earlier recording still holds the
// recorder (it has not finished stopping): the tap is kept, and the
// recording starts the moment the recorder lets go; turned off meanwhile,
// it starts nothing.
TEST_F(PanelRecord, ATapWhileTheOldRecordingStillHoldsTheRecorderStartsWhenItLetsGo) {
    startServer(script());
    startStream();
    launch(true);
    playLoop();
    openPanel();
    struct Row {
        const char* what;
        bool offMeanwhile;
    };
    for (const Row r : {Row{"kept", false}, Row{"turned off meanwhile", true}}) {
        waitUntilPlaying();
        const std::string old = files::join(media.path(), std::string("old-") + r.what + ".mp3");
        ASSERT_TRUE(Recorder::instance().startRecord(PlayerHandler::audioFormat(), old, PlayerHandler::fileTypeHint()));
        tapRecord();
        EXPECT_TRUE(tab().recButton()->checked()) << r.what;
        EXPECT_EQ(L("recordPanelRecordInProgress"), tab().recordStatus()->text()) << r.what;
        EXPECT_FALSE(manager()->currentFilename()) << r.what;
        advanceSeconds(2);
        EXPECT_EQ("00:00", tab().timerLabel()->text()) << r.what;   // nothing records yet
        if (r.offMeanwhile) tapRecord();

        Recorder::instance().stopRecord();   // the old recording lets go
        advanceSeconds(1);
        if (r.offMeanwhile) {
            expectIdle(r.what);
            EXPECT_FALSE(manager()->currentFilename()) << r.what;
            continue;
        }
        ASSERT_TRUE(manager()->currentFilename()) << r.what;
        EXPECT_TRUE(Recorder::instance().recordInProgress()) << r.what;
        waitForAudioInFile();
        advanceSeconds(2);
        EXPECT_EQ("00:02", tab().timerLabel()->text()) << r.what;   // counting from the start
        tapRecord();
        ASSERT_EQ(1u, manager()->recordingsList().size()) << r.what;
        EXPECT_GE(manager()->recordingsList()[0]->duration, "00:02") << r.what;
        expectIdle(r.what);
    }
}

TEST_F(PanelRecord, TappingARecordingWhileRecordingKeepsItAndPlaysTheChosenOne) {
    const std::string chosen = "16.12.2026 09:00 - Chosen";
    putRecording(chosen, 20.0, 880);
    startServer(script());
    startStream();
    launch(true);
    playLoop();
    openPanel();
    ASSERT_EQ(chosen, rowName(0));
    const std::string name = startRecording();
    advanceSeconds(3);

    const size_t mark = capturedFrames();
    tapRow(0);
    // The running recording is kept first and takes the head of the list...
    auto list = manager()->recordingsList();
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(name, list[0]->name);
    EXPECT_EQ("00:03", list[0]->duration);
    expectIdle("after the tap");
    // ...and the recording that was tapped plays, its row (now the second)
    // showing the clock.
    EXPECT_EQ(ListenScreenModeRecords, screen()->mode());
    ASSERT_TRUE(tab().recordingsTable()->indexPathForSelectedRow());
    EXPECT_EQ(1, tab().recordingsTable()->indexPathForSelectedRow()->row);
    EXPECT_EQ("00:00 / 00:20", rowDuration(1));
    EXPECT_EQ("00:03", rowDuration(0));
    advanceSeconds(1);
    EXPECT_EQ("00:01 / 00:20", rowDuration(1));
    ASSERT_TRUE(waitForReal([&] { return capturedFrames() >= mark + 2 * 44100; }, 20));
    EXPECT_GT(heardSince(mark, 880).toneRatio, 0.5);
}

}  // namespace
