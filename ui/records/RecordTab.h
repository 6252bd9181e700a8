#pragma once
// The recordings tab of the recordings panel: the record button with its
// status text and recording clock, the list of saved recordings (name and
// duration per row) with its playback clock, editing (deleting) and the
// header bar shown at the top of the window in full screen. It is the list's
// data source and delegate.
//
// Recording works only while a stream plays and is cut into parts of at most
// 90 minutes. Choosing a recording switches the listening screen into its
// records mode and plays it there. Both clocks count minutes and seconds
// ("90:00", never hours) from wall-clock dates, ticking once a second on the
// main loop. Main loop only; notifications posted elsewhere are handed over.
#include <memory>
#include <optional>
#include <string>

#include "engine/Record.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "ui/widgets/GlowButton.h"
#include "ui/records/Tab.h"

namespace kvn {

class AudioFilePlayer;
class RecordingsManager;
class Station;

// What the recordings tab asks of the listening screen it lies on. The screen
// gives itself when it makes the panel and outlives it. Main loop only.
class RecordTabDelegate {
public:
    virtual ~RecordTabDelegate() = default;
    virtual std::shared_ptr<Station> station() const = 0;
    // Whether the screen is in its radio mode; changeMode switches between
    // the radio and the records mode.
    virtual bool inRadioMode() const = 0;
    virtual void changeMode() = 0;
    virtual void playRecord(const std::string& path, const std::string& name) = 0;
    virtual AudioFilePlayer* recordsPlayer() const = 0;
    virtual void pausePlayAction() = 0;
    // The connect button: the screen back in the radio mode and off its
    // stack, then the launch's splash again.
    virtual void reconnect() = 0;
    // The application window, which holds the full-screen header (none: the
    // key window does).
    virtual ui::Window* applicationWindow() const = 0;
};

class RecordTab : public Tab, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr int kOrder = 2;
    static constexpr int kRestrictedSize = 250;
    static constexpr double kTableHeight = 200;
    static constexpr double kFullscreenTableGrowth = 125;
    static constexpr int kNameLabelTag = 10;
    static constexpr int kDurationLabelTag = 99;
    // A part ends at the tick that shows 90:00.
    static constexpr int kLastSecondOfPart = 5399;

    RecordTab();
    ~RecordTab() override;

    void setDelegate(RecordTabDelegate* d) { delegate_ = d; }

    int fullscreenYdiff() const override { return 50; }
    // Closing the panel while recording stops and keeps the recording.
    void setSelected(bool selected) override;
    void setFullscreen(bool fullscreen) override;
    void fullscreenAnimationDone() override;
    // The close button: back to the open panel and the radio mode.
    void exitFullscreen();
    // The connect button of the offline mode: close, and connect again.
    void connectButtonAction();

    // ---- recording -----------------------------------------------------------
    // The record button's action; its checked state was just flipped.
    void recButtonAction(GlowButton* button);
    void startRecordTimer();
    void stopRecordTimer(bool keep);
    void timerLabelUpdater();

    // ---- notifications ---------------------------------------------------------
    void streamChanged();
    void recordsUpdated();
    void errorWhileRecording();

    // ---- the playback clock and the track buttons -------------------------------
    void startCellTimer();
    void pauseCellTimer();
    void stopCellTimer();
    void timerCellUpdater();
    void prevTrack();
    bool nextTrack();
    // Whether prevTrack and nextTrack would play another recording
    // (nextTrack wraps to the first).
    bool canGoPrevious() const;
    bool canGoNext() const { return !recordingsList().empty(); }

    // ---- editing ----------------------------------------------------------------
    bool editMode() const;
    void enterEditMode();
    void leaveEditMode();
    void initEditButton();
    void checkForEditButton();

    // ---- the list ------------------------------------------------------------------
    int numberOfRows(ui::TableView*, int section) override;
    ui::TableViewCellRef cellForRow(ui::TableView*, ui::IndexPath ip) override;
    void commitEditingStyle(ui::TableView*, ui::CellEditingStyle style, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView*, ui::IndexPath ip) override;
    void didDeselectRow(ui::TableView*, ui::IndexPath ip) override;
    void willBeginEditingRow(ui::TableView*, ui::IndexPath ip) override;
    void didEndEditingRow(ui::TableView*, ui::IndexPath ip) override;

    // "mm:ss" of the whole minutes and seconds from one date to another
    // (minutes not wrapped into hours).
    static std::string elapsedText(double fromDate, double toDate);

    // ---- what the user sees (tests) --------------------------------------------------
    const ui::TableViewRef& recordingsTable() const { return recordingsTable_; }
    const ui::LabelRef& recordStatus() const { return recordStatus_; }
    const ui::LabelRef& timerLabel() const { return timerLabel_; }
    const std::shared_ptr<GlowButton>& recButton() const { return recButton_; }
    const std::shared_ptr<ui::NavigationBar>& recordsHeader() const { return recordsHeader_; }
    bool paused() const { return paused_; }

private:
    std::shared_ptr<RecordingsManager> recordsManager() const;
    std::vector<std::shared_ptr<Record>> recordingsList() const;
    // Sets both labels of a row for its recording: the playback clock on
    // the row that shows it, the plain duration on every other.
    void configureRow(const ui::TableViewCellRef& cell, const std::shared_ptr<Record>& record, int row);
    std::string playbackClockText() const;
    // The visible row of the recording whose playback clock runs, if any.
    ui::TableViewCellRef cellOfCurrentRecord() const;
    void selectAndPlay(int row, bool animated);
    void setNameLabelWidths(double width);
    void stopTimer(TimerRef& t);
    // Starts the pending recording once the recorder is free.
    void startWhenRecorderIsFree();

    RecordTabDelegate* delegate_ = nullptr;   // the listening screen
    ui::TableViewRef recordingsTable_;
    ui::LabelRef recordStatus_;
    ui::LabelRef timerLabel_;
    TimerRef timer_;
    TimerRef cellTimer_;
    // A start the recorder could not take yet because the previous recording
    // still holds it: checked on the main loop until it lets go (or the
    // button is turned off). None while no start waits.
    TimerRef startWaiting_;
    // Start of the clock that runs (recording or playback; never both).
    std::optional<double> startRecordDate_;
    std::shared_ptr<GlowButton> recButton_;
    std::shared_ptr<ui::NavigationBar> recordsHeader_;
    std::shared_ptr<ui::NavigationItem> headerItem_;
    ui::TableViewCellRef currentCell_;
    std::shared_ptr<Record> currentRecord_;
    bool paused_ = false;
    double pausedTimeInterval_ = 0;
    ui::ViewRef separator_;
    ObserverToken streamChanged_, recordsUpdated_, errorWhileRecording_;
};

}  // namespace kvn
