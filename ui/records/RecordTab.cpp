/*
 * Runs the recording panel: a button that records the playing stream, a clock for it, and a table
 * that plays, steps through and deletes finished recordings. Recording goes from the button
 * through startRecordTimer to the recordings manager and ends in stopRecordTimer, mostly by way of
 * streamChanged. Playback goes from a row tap or a track step through didSelectRow to the
 * delegate's player, while startCellTimer turns the row's duration into a running clock. Both
 * clocks share startRecordDate_, so a running recording is ended before playback starts its own.
 * The timer references double as state flags: a null one means that activity is not running.
 */
#include "ui/records/RecordTab.h"

#include <algorithm>
#include <cmath>

#include "core/AppCore.h"
#include "engine/PlayerHandler.h"
#include "engine/PlayerProtocol.h"
#include "engine/Recorder.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Strings.h"
#include "platform/media/AudioFilePlayer.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "skins/SkinImage.h"

namespace kvn {

namespace {

const ui::LabelStyle kStatus = ui::LabelStyle("TrebuchetMS-Bold", 15).color(ui::Color::whiteColor());
// Derived from kStatus, as kRowDuration is from kClock. Constants of one file are initialised from
// top to bottom, so this order has to stay.
const ui::LabelStyle kClock = kStatus.align(ui::TextAlignment::Right);
const ui::LabelStyle kRowName = kStatus;
const ui::LabelStyle kRowDuration = kClock;

constexpr double kRowAnimation = 0.5;
// How often a waiting start looks whether the recorder is free again.
constexpr double kRecorderCheckInterval = 0.1;
constexpr double kRowHeight = 42;
const ui::Rect kNameFrame(5, 10, 230, 20);
// Name widths by state: 230 plain, 200 while editing, 230 - 50 = 180 beside the playback clock.
// The clock begins at x 200, where a plain name (5 to 235) would run into it and a shortened one
// (5 to 185) does not.
constexpr double kNameEditingWidth = 200;
constexpr double kClockShift = 50;   // the playback clock takes this much from the name
const ui::Rect kDurationFrame(250, 6, 50, 30);
const ui::Rect kClockFrame(200, 6, 100, 30);

std::string L(const std::string& key) { return strings::localized(key); }

// Gives nullptr for a missing cell, a missing tag or a view that is no label, so callers test one
// pointer and skip the row.
ui::Label* labelOf(const ui::TableViewCellRef& cell, int tag) {
    return cell ? dynamic_cast<ui::Label*>(cell->viewWithTag(tag)) : nullptr;
}

ui::Color rowColour(int row) { return row % 2 == 0 ? ui::Color::white(0.286) : ui::Color::white(0.165); }

// Animates a row's labels between the plain duration and the playback clock:
// the name to the width nameWidth gives for its present one, the duration
// label to durationFrame. Returns the duration label (nullptr when none).
template <class NameWidth>
ui::Label* animateRowLabels(const ui::TableViewCellRef& cell, NameWidth nameWidth, const ui::Rect& durationFrame) {
    ui::Label* name = labelOf(cell, RecordTab::kNameLabelTag);
    ui::Label* duration = labelOf(cell, RecordTab::kDurationLabelTag);
    // The block captures locals by reference, so it relies on being run before animate returns.
    ui::Animation::animate(kRowAnimation, [&] {
        if (name) {
            ui::Rect f = name->frame();
            f.size.width = nameWidth(f.size.width);
            name->setFrame(f);
        }
        if (duration) duration->setFrame(durationFrame);
    });
    return duration;
}

}  // namespace

std::string RecordTab::elapsedText(double fromDate, double toDate) {
    // Whole seconds, with a microsecond's grace so that a date difference of
    // 4.9999999 s still reads as 5 s.
    double seconds = std::floor(toDate - fromDate + 1e-6);
    return RecordingsManager::timeItervalToDateStringMMSS(seconds);
}

RecordTab::RecordTab() : Tab(kOrder, kRestrictedSize) {
    pausedTimeInterval_ = 0;

    tabButton_ = std::make_shared<TabButton>(skinImage("vkl_rec.png"), skinImage("vkl_razv_rec.png"),
                                             L("recordPanel"), L("recordPanel"), nullptr);
    tabButton_->addTarget([this](const std::shared_ptr<void>&) { tabAction(); });

    recordStatus_ = std::make_shared<ui::Label>(ui::Rect(5, 11, 150, 30), kStatus, L("recordPanelNewRecord"));
    timerLabel_ = std::make_shared<ui::Label>(ui::Rect(250, 10, 50, 30), kClock, "00:00");

    recButton_ = std::make_shared<GlowButton>(skinImage("butt_blue.png"), skinImage("butt_red.png"),
                                              L("recordPanelRecButtonStartText"), L("recordPanelRecButtonStopText"),
                                              nullptr, skinImage("butt_push-glow.png"), true);
    ui::Rect rb = recButton_->frame();
    rb.origin = ui::Point(170, 17);
    recButton_->setFrame(rb);
    // The handler holds a plain pointer because the button owns the handler: a shared pointer in
    // there would make the button keep itself alive.
    GlowButton* button = recButton_.get();
    recButton_->addTarget([this, button](const std::shared_ptr<void>&) { recButtonAction(button); });

    separator_ = std::make_shared<ui::View>(ui::Rect(0, 49, 320, 1));
    separator_->setBackgroundColor(ui::Color::gray());

    recordingsTable_ = std::make_shared<ui::TableView>(ui::Rect(0, 50, 320, kTableHeight), ui::TableViewStyle::Plain);
    recordingsTable_->setSeparatorColor(ui::Color::gray());
    recordingsTable_->setBackgroundColor(ui::Color::clear());
    recordingsTable_->setRowHeight(kRowHeight);
    recordingsTable_->setAutoresizesFlexibleHeight(true);
    recordingsTable_->setTableDelegate(this);
    recordingsTable_->setDataSource(this);

    // Rests at y -24 with a height of 44, and setFullscreen moves it by its own height: -24 + 44 =
    // 20 when open, back to -24 when closed. It is not added to this view; the first opening puts
    // it in the window.
    recordsHeader_ = std::make_shared<ui::NavigationBar>(ui::Rect(0, -24, 320, 44));
    recordsHeader_->setBarStyle(ui::BarStyle::Black);
    headerItem_ = std::make_shared<ui::NavigationItem>();
    headerItem_->setTitle(L("recordPanelTab"));
    headerItem_->setLeftBarButtonItem(ui::BarButtonItem::withTitle(L("recordPanelCloseButton"),
                                                                   ui::BarButtonStyle::Bordered,
                                                                   [this] { exitFullscreen(); }));
    recordsHeader_->pushItem(headerItem_);

    streamChanged_ = ObserverToken(PlayerStreamChangedNotification, nullptr, [this] { streamChanged(); });
    recordsUpdated_ = ObserverToken(RecordsUpdatedNotification, nullptr, [this] { recordsUpdated(); });
    errorWhileRecording_ = ObserverToken("errorWhileRecording", nullptr, [this] { errorWhileRecording(); });

    addSubview(recordStatus_);
    addSubview(timerLabel_);
    addSubview(recButton_);
    addSubview(separator_);
    addSubview(recordingsTable_);
}

RecordTab::~RecordTab() {
    // The timer callbacks capture this, so they are stopped before the object goes.
    stopTimer(startWaiting_);
    stopTimer(timer_);
    stopTimer(cellTimer_);
    recordingsTable_->setDataSource(nullptr);
    recordingsTable_->setTableDelegate(nullptr);
    // The header hangs in the window and not in this view, so it would stay there after the tab if
    // it were not taken out here.
    recordsHeader_->removeFromSuperview();
}

// Clears the reference as well as stopping the timer, because other methods read a non-null
// startWaiting_ or cellTimer_ as "running".
void RecordTab::stopTimer(TimerRef& t) {
    if (t) t->invalidate();
    t.reset();
}

std::shared_ptr<RecordingsManager> RecordTab::recordsManager() const {
    auto core = AppCore::existing();
    return core ? core->recordsManager() : nullptr;
}

// Returns a list by value, empty when the core or its manager does not exist. A row number fits
// only the list it was read with: keeping a recording or deleting one shifts the rows, so callers
// fetch the list again afterwards.
std::vector<std::shared_ptr<Record>> RecordTab::recordingsList() const {
    auto m = recordsManager();
    return m ? m->recordingsList() : std::vector<std::shared_ptr<Record>>{};
}

// ---- opening, closing, full screen --------------------------------------------------------

void RecordTab::setSelected(bool selected) {
    if (selected == selected_) return;
    // Leaving the tab ends a running recording and keeps it, by the same path as a change of
    // stream.
    if (!selected && Recorder::instance().recordInProgress()) streamChanged();
    selected_ = selected;
}

void RecordTab::setFullscreen(bool fullscreen) {
    // The frames below are moved by relative amounts, so a repeated call with the same value has
    // to stop here: a second opening in a row would put the header at 64 instead of 20.
    if (fullscreen == fullscreen_) return;
    fullscreen_ = fullscreen;
    if (fullscreen) {
        // The left button follows the screen every time: connect while no
        // station is shown (offline), close otherwise, so a connect button
        // does not outlive the reconnect it started.
        if (!delegate_ || !delegate_->station())
            headerItem_->setLeftBarButtonItem(ui::BarButtonItem::withTitle(
                L("recordPanelConnectButton"), ui::BarButtonStyle::Bordered, [this] { connectButtonAction(); }));
        else
            headerItem_->setLeftBarButtonItem(ui::BarButtonItem::withTitle(
                L("recordPanelCloseButton"), ui::BarButtonStyle::Bordered, [this] { exitFullscreen(); }));
        // Also on the offline start, which reaches full screen without a
        // row tap: the list can be edited there too.
        checkForEditButton();
        // Done on the first opening only; closing moves the header up but leaves it in the window
        // for next time.
        if (!recordsHeader_->superview()) {
            ui::View* window = delegate_ ? delegate_->applicationWindow() : nullptr;
            if (!window) window = ui::Application::shared().keyWindow();
            if (window) window->addSubview(recordsHeader_);
        }
        ui::Rect h = recordsHeader_->frame();
        h.origin.y += h.size.height;
        recordsHeader_->setFrame(h);
        // Views added to the window since the last opening would otherwise cover the header.
        if (ui::View* w = recordsHeader_->superview()) w->bringSubviewToFront(recordsHeader_.get());
        ui::Rect t = recordingsTable_->frame();
        t.size.height += kFullscreenTableGrowth;
        recordingsTable_->setFrame(t);
        // Selecting the same row again scrolls it to the middle of the table, which has just
        // grown.
        if (auto sel = recordingsTable_->indexPathForSelectedRow())
            recordingsTable_->selectRow(*sel, false, ui::TableScrollPosition::Middle);
    } else {
        // Only the header moves back now. The table keeps its full height until
        // fullscreenAnimationDone takes the growth away.
        ui::Rect h = recordsHeader_->frame();
        h.origin.y -= h.size.height;
        recordsHeader_->setFrame(h);
    }
}

void RecordTab::fullscreenAnimationDone() {
    // The same callback at the end of an opening must leave the grown table as it is.
    if (fullscreen_) return;
    ui::Rect t = recordingsTable_->frame();
    t.size.height -= kFullscreenTableGrowth;
    recordingsTable_->setFrame(t);
}

// Ends the playback clock, the selection and editing first, then asks the delegate to change the
// mode. This method does not touch fullscreen_ or the frames itself.
void RecordTab::exitFullscreen() {
    auto sel = recordingsTable_->indexPathForSelectedRow();
    stopCellTimer();
    if (sel) recordingsTable_->deselectRow(*sel, true);
    if (editMode()) leaveEditMode();
    if (delegate_) delegate_->changeMode();
}

void RecordTab::connectButtonAction() {
    exitFullscreen();
    if (TabPanel* panel = tabsView()) panel->setSelectedTab(this, false);
    if (delegate_) delegate_->reconnect();
}

// ---- recording ---------------------------------------------------------------------------

void RecordTab::recButtonAction(GlowButton* button) {
    // checked() is read as the state after the tap: on asks for a recording, off ends one. The
    // waiting case is tested first because stopRecordTimer would otherwise tell the manager to
    // stop a recording that had not begun.
    if (!button->checked() && startWaiting_) {
        // Turned off before the waiting recording could start: nothing to stop.
        stopTimer(startWaiting_);
        recordStatus_->setText(L("recordPanelNewRecord"));
    } else if (!button->checked()) {
        stopRecordTimer(true);
    } else if (PlayerHandler::isPlaying()) {
        startRecordTimer();
    } else {
        // Nothing is playing, so there is nothing to record and the button goes back to off.
        recButton_->setToggleState(false);
    }
}

void RecordTab::startRecordTimer() {
    stopTimer(timer_);
    stopTimer(startWaiting_);
    recordStatus_->setText(L("recordPanelRecordInProgress"));
    auto m = recordsManager();
    if (m && !m->recordCurrentStation() && Recorder::instance().recordInProgress()) {
        // The previous recording has not let go of the recorder yet (it is
        // still being stopped): the tap is kept, and the recording starts as
        // soon as the recorder is free.
        startWhenRecorderIsFree();
        return;
    }
    // The date is set only past the early return above, so time spent waiting for the recorder
    // does not count towards the recording.
    startRecordDate_ = nowSeconds();
    timer_ = RunLoop::main().scheduleTimer(1.0, true, [this](Timer&) { timerLabelUpdater(); });
}

void RecordTab::startWhenRecorderIsFree() {
    startWaiting_ = RunLoop::main().scheduleTimer(kRecorderCheckInterval, true, [this](Timer&) {
        if (Recorder::instance().recordInProgress()) return;
        stopTimer(startWaiting_);
        // Goes through the button's action again and not straight to the start, so that whether a
        // stream still plays is checked afresh after the wait.
        if (recButton_->checked()) recButtonAction(recButton_.get());
    });
}

void RecordTab::timerLabelUpdater() {
    if (!startRecordDate_) return;
    const double now = nowSeconds();
    const std::string text = elapsedText(*startRecordDate_, now);
    // The label is written before the limit is checked, since stopRecordTimer hands its current
    // text to the manager as the length of the part.
    timerLabel_->setText(text);
    const double whole = std::floor(now - *startRecordDate_ + 1e-6);
    if (whole > kLastSecondOfPart) {
        // The part is kept with the clock's text ("90:00"); the next one
        // starts after this tick, and only while the stream still plays.
        streamChanged();
        // The posted block can run after the tab is gone, so it holds a weak reference and does
        // nothing then.
        std::weak_ptr<ui::View> weak = shared_from_this();
        postToMain([weak] {
            if (auto me = weak.lock()) {
                auto* tab = static_cast<RecordTab*>(me.get());
                tab->recButtonAction(tab->recButton_.get());
            }
        });
        // streamChanged has just switched the button off. It is switched on again here, before the
        // posted block runs, because recButtonAction would take an unchecked button as a request
        // to stop.
        recButton_->setToggleState(true);
    }
}

// Ends the recording for every caller: keep passes through to the manager, and false also brings
// up the error alert. The button is not touched here, so callers that end a recording on their own
// switch it off themselves.
void RecordTab::stopRecordTimer(bool keep) {
    stopTimer(timer_);
    // Has to come before the label goes back to "00:00", as the label's text is what the manager
    // receives.
    if (auto m = recordsManager()) m->stopRecording(keep, timerLabel_->text());
    startRecordDate_.reset();
    timerLabel_->setText("00:00");
    recordStatus_->setText(L("recordPanelNewRecord"));
    if (!keep) {
        auto alert = std::make_shared<ui::AlertView>(L("alertHeader"), L("alertRecordsErrorRecording"), "OK");
        alert->show();
    }
}

// ---- notifications -----------------------------------------------------------------------

void RecordTab::streamChanged() {
    // Besides answering the notification, this is the common way to end a recording and keep it,
    // used on leaving the tab, at the end of a part and before playback. With neither a waiting
    // start nor a recording it does nothing.
    if (startWaiting_) {
        // A recording that was still waiting to start never began.
        stopTimer(startWaiting_);
        recordStatus_->setText(L("recordPanelNewRecord"));
        recButton_->setToggleState(false);
    }
    if (!Recorder::instance().recordInProgress()) return;
    stopRecordTimer(true);
    recButton_->setToggleState(false);
}

// The reload passes through configureRow, which recognises the playing recording by its object, so
// the clock follows it even when its row number has changed.
void RecordTab::recordsUpdated() { recordingsTable_->reloadData(); }

void RecordTab::errorWhileRecording() {
    stopRecordTimer(false);
    recButton_->setToggleState(false);
}

// ---- the list ------------------------------------------------------------------------------

int RecordTab::numberOfRows(ui::TableView*, int) { return int(recordingsList().size()); }

std::string RecordTab::playbackClockText() const {
    if (!currentRecord_) return "";
    double elapsed = 0;
    // Tested before startRecordDate_, which stays set during a pause and would let the time run
    // on. A recording started at 100 and paused at 130 has an interval of -30, so 30 seconds are
    // shown, as "00:30 / " and the duration.
    if (paused_)
        elapsed = -pausedTimeInterval_;
    else if (startRecordDate_)
        elapsed = nowSeconds() - *startRecordDate_;
    return elapsedText(0, elapsed) + " / " + currentRecord_->duration;
}

// Sets every value that depends on the recording or the state, so a reused cell keeps nothing from
// its last use. It also keeps currentCell_ true: the cell is noted when it shows the playing
// recording and dropped once it shows another.
void RecordTab::configureRow(const ui::TableViewCellRef& cell, const std::shared_ptr<Record>& record, int row) {
    ui::Label* name = labelOf(cell, kNameLabelTag);
    ui::Label* duration = labelOf(cell, kDurationLabelTag);
    const bool clockRow = record && currentRecord_ == record && (cellTimer_ || paused_);
    if (clockRow) currentCell_ = cell;
    else if (currentCell_ == cell) currentCell_.reset();   // the cell now shows another recording
    ui::Animation::withoutAnimation([&] {
        if (name) {
            ui::Rect f = kNameFrame;
            // Editing wins over the clock: the name gets 200 while editing, else 180 in the clock
            // row and 230 in the others.
            if (editMode()) f.size.width = kNameEditingWidth;
            else if (clockRow) f.size.width -= kClockShift;
            name->setFrame(f);
            name->setText(record ? record->name : "");
        }
        if (duration) {
            duration->setFrame(clockRow ? kClockFrame : kDurationFrame);
            duration->setText(!record ? "" : clockRow ? playbackClockText() : record->duration);
        }
    });
    cell->contentView()->setBackgroundColor(rowColour(row));
}

ui::TableViewCellRef RecordTab::cellForRow(ui::TableView* table, ui::IndexPath ip) {
    const auto list = recordingsList();
    // The list may have changed since the table counted its rows.
    const std::shared_ptr<Record> record =
        ip.row >= 0 && ip.row < int(list.size()) ? list[size_t(ip.row)] : nullptr;
    // Cells are reused by recording name. A row beyond the list gets an empty name and ends up as
    // a blank cell instead of reading past the end.
    const std::string identifier = record ? record->name : "";
    ui::TableViewCellRef cell = table->dequeueReusableCell(identifier);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
        auto name = std::make_shared<ui::Label>(kNameFrame, kRowName);
        name->setTag(kNameLabelTag);
        cell->contentView()->addSubview(name);
        auto duration = std::make_shared<ui::Label>(kDurationFrame, kRowDuration);
        duration->setTag(kDurationLabelTag);
        // The duration sits on the cell and the name in its content view; labelOf searches from
        // the cell and is used for both.
        cell->addSubview(duration);
        cell->setSelectionStyle(ui::CellSelectionStyle::Gray);
    }
    configureRow(cell, record, ip.row);
    return cell;
}

void RecordTab::commitEditingStyle(ui::TableView*, ui::CellEditingStyle style, ui::IndexPath ip) {
    if (style != ui::CellEditingStyle::Delete) return;
    auto m = recordsManager();
    if (!m) return;
    // The row number is passed as the ID, so the table has to show the recordings in the manager's
    // own order.
    m->deleteRecordWithID(ip.row);
    // With the last recording gone there is nothing left to edit; leaving the mode also takes the
    // edit button away.
    if (m->recordingsList().empty()) leaveEditMode();
}

void RecordTab::didSelectRow(ui::TableView*, ui::IndexPath ip) {
    // A pause has to be ended too: with paused_ still set, startCellTimer would resume the old
    // time for the newly tapped recording.
    if (cellTimer_ || paused_) stopCellTimer();
    auto list = recordingsList();
    if (ip.row < 0 || ip.row >= int(list.size())) return;
    // Taken before a running recording is stopped: keeping it adds a row at
    // the head, and the tapped recording moves down by one.
    const std::shared_ptr<Record> record = list[size_t(ip.row)];
    if (Recorder::instance().recordInProgress()) {
        streamChanged();
        list = recordingsList();
        // The recording is looked up by object, for instance from row 2 to row 3, and the
        // selection is moved after it, because startCellTimer takes its recording from the
        // selected row.
        auto it = std::find(list.begin(), list.end(), record);
        if (it != list.end())
            recordingsTable_->selectRow(ui::IndexPath{0, int(it - list.begin())}, false,
                                        ui::TableScrollPosition::None);
    }
    if (delegate_) {
        if (delegate_->inRadioMode()) {
            checkForEditButton();
            delegate_->changeMode();
        }
        delegate_->playRecord(record->filePath, record->name);
    }
    // Comes after playRecord, as the clock's first text is taken from the player's current time.
    startCellTimer();
}

void RecordTab::didDeselectRow(ui::TableView*, ui::IndexPath) {
    // A paused clock is left alone here; the next didSelectRow ends it.
    if (cellTimer_) stopCellTimer();
}

// ---- the playback clock --------------------------------------------------------------------

ui::TableViewCellRef RecordTab::cellOfCurrentRecord() const {
    // Searches by object and not by a stored row, since rows shift as recordings come and go.
    // Gives nullptr when the recording is no longer listed or the table has no cell for its row.
    if (!currentRecord_) return nullptr;
    const auto list = recordingsList();
    auto it = std::find(list.begin(), list.end(), currentRecord_);
    if (it == list.end()) return nullptr;
    return recordingsTable_->cellForRow(ui::IndexPath{0, int(it - list.begin())});
}

void RecordTab::startCellTimer() {
    // Serves both a fresh start and a resume; a clock that is already running is left as it is.
    if (cellTimer_ && !paused_) return;
    const auto list = recordingsList();
    if (list.empty()) return;
    const double now = nowSeconds();
    // On a resume the start is moved forward so that the pause does not count: with an interval of
    // -30 and a resume at 500 the start becomes 470, and the clock goes on from 30 seconds.
    startRecordDate_ = paused_ ? now + pausedTimeInterval_ : now;
    int row = 0;
    if (auto sel = recordingsTable_->indexPathForSelectedRow()) row = sel->row;
    // Falls back to the first recording when nothing is selected or the selection lies past the
    // end of the list.
    if (row < 0 || row >= int(list.size())) row = 0;
    currentRecord_ = list[size_t(row)];
    currentCell_ = recordingsTable_->cellForRow(ui::IndexPath{0, row});
    // After a pause the row still has its clock layout. Animating again would take another 50 off
    // the name's width.
    if (!paused_) {
        AudioFilePlayer* player = delegate_ ? delegate_->recordsPlayer() : nullptr;
        const double position = player ? player->currentTime() : 0;
        if (currentCell_) {
            ui::Label* duration =
                animateRowLabels(currentCell_, [](double width) { return width - kClockShift; }, kClockFrame);
            if (duration)
                duration->setText(RecordingsManager::timeItervalToDateStringMMSS(position) + " / " +
                                  currentRecord_->duration);
        }
    }
    // Cleared only now, because the start date and the layout above both depend on it.
    paused_ = false;
    stopTimer(cellTimer_);
    cellTimer_ = RunLoop::main().scheduleTimer(1.0, true, [this](Timer&) { timerCellUpdater(); });
}

void RecordTab::timerCellUpdater() {
    if (!startRecordDate_ || !currentRecord_) return;
    // The row may have scrolled away and its cell gone to another recording.
    if (!currentCell_) currentCell_ = cellOfCurrentRecord();
    // With the row off screen there is no label and the tick is skipped. Nothing is lost, as the
    // next text is worked out from the dates and not by counting ticks.
    if (ui::Label* duration = labelOf(currentCell_, kDurationLabelTag))
        duration->setText(elapsedText(*startRecordDate_, nowSeconds()) + " / " + currentRecord_->duration);
}

void RecordTab::pauseCellTimer() {
    if (!cellTimer_) return;
    stopTimer(cellTimer_);
    paused_ = true;
    // Stored as start minus now, so it is zero or negative while the clock moves forward.
    // startCellTimer adds it to the new time and playbackClockText negates it.
    pausedTimeInterval_ = startRecordDate_ ? *startRecordDate_ - nowSeconds() : 0;
}

void RecordTab::stopCellTimer() {
    // Unlike pauseCellTimer this ends the playback clock for good, whether it is running or
    // paused.
    if (!cellTimer_ && !paused_) return;
    stopTimer(cellTimer_);
    startRecordDate_.reset();
    if (currentCell_) {
        // The width is set outright and not by adding the 50 back, so it comes out right whatever
        // the label has now: 200 while editing, 230 otherwise.
        const double plainWidth = editMode() ? kNameEditingWidth : kNameFrame.size.width;
        ui::Label* duration =
            animateRowLabels(currentCell_, [plainWidth](double) { return plainWidth; }, kDurationFrame);
        if (duration && currentRecord_) duration->setText(currentRecord_->duration);
    }
    // Dropped only after the label has its plain duration back, which needs both the cell and the
    // recording.
    currentCell_.reset();
    currentRecord_.reset();
    paused_ = false;
}

// The row is selected before didSelectRow is called, since startCellTimer reads the selection.
// Track steps thus follow the same path as a tap.
void RecordTab::selectAndPlay(int row, bool animated) {
    recordingsTable_->selectRow(ui::IndexPath{0, row}, animated, ui::TableScrollPosition::Bottom);
    didSelectRow(recordingsTable_.get(), ui::IndexPath{0, row});
}

bool RecordTab::canGoPrevious() const {
    if (recordingsList().empty()) return false;
    auto sel = recordingsTable_->indexPathForSelectedRow();
    // True only with a selected row above 0, which is what lets prevTrack read the selection
    // without a check of its own. There is no wrap from the first row to the last.
    return sel && sel->row > 0;
}

void RecordTab::prevTrack() {
    if (!canGoPrevious()) return;
    selectAndPlay(recordingsTable_->indexPathForSelectedRow()->row - 1, true);
}

// Wraps at the end: with three recordings, row 2 is followed by row 0, and a single recording
// starts over. Without a selection it counts from row 0 and so plays row 1 if there is one. False
// means the list is empty.
bool RecordTab::nextTrack() {
    const auto list = recordingsList();
    if (list.empty()) return false;
    auto sel = recordingsTable_->indexPathForSelectedRow();
    const int row = sel ? sel->row : 0;
    if (row + 1 < int(list.size())) {
        const ui::IndexPath next{0, row + 1};
        // The selection is animated only when the next row already has a cell on screen.
        const bool visible = recordingsTable_->cellForRow(next) != nullptr;
        selectAndPlay(next.row, visible);
    } else {
        selectAndPlay(0, false);
    }
    return true;
}

// ---- editing -------------------------------------------------------------------------------

bool RecordTab::editMode() const { return recordingsTable_->isEditing(); }

void RecordTab::initEditButton() {
    headerItem_->setRightBarButtonItem(ui::BarButtonItem::withTitle(L("favoritesEditButtonText"),
                                                                    ui::BarButtonStyle::Plain,
                                                                    [this] { enterEditMode(); }));
}

void RecordTab::checkForEditButton() {
    const bool empty = recordingsList().empty();
    // Adds a button only where there is none, so a Done button shown during editing is not
    // replaced.
    if (!empty && !headerItem_->rightBarButtonItem())
        initEditButton();
    else if (empty && headerItem_->rightBarButtonItem())
        headerItem_->setRightBarButtonItem(nullptr);
}

// Reaches the visible rows only; the others get their width from configureRow when the table asks
// for them.
void RecordTab::setNameLabelWidths(double width) {
    ui::Animation::animate(kRowAnimation, [&] {
        for (const auto& cell : recordingsTable_->visibleCells())
            if (ui::Label* name = labelOf(cell, kNameLabelTag)) name->setFrame(ui::Rect(5, 10, width, 20));
    });
}

void RecordTab::enterEditMode() {
    headerItem_->setRightBarButtonItem(ui::BarButtonItem::withTitle(L("favoritesDoneButtonText"),
                                                                    ui::BarButtonStyle::Plain,
                                                                    [this] { leaveEditMode(); }));
    // Has to precede the narrowing below: the table is not editing yet, so stopping the clock sets
    // its row's name to 230, and setNameLabelWidths then brings it to 200.
    if (cellTimer_ || paused_) stopCellTimer();
    if (AudioFilePlayer* player = delegate_ ? delegate_->recordsPlayer() : nullptr; player && player->isPlaying())
        delegate_->pausePlayAction();
    setNameLabelWidths(kNameEditingWidth);
    recordingsTable_->setEditing(true, true);
}

void RecordTab::leaveEditMode() {
    // Replaces the Done button first, as checkForEditButton does not swap an existing one. The
    // check at the end then removes the edit button if the list has become empty.
    initEditButton();
    setNameLabelWidths(kNameFrame.size.width);
    recordingsTable_->setEditing(false, true);
    checkForEditButton();
}

void RecordTab::willBeginEditingRow(ui::TableView*, ui::IndexPath) {
    // The edit button is away while a single row is being edited; didEndEditingRow brings it back
    // through checkForEditButton if recordings remain.
    headerItem_->setRightBarButtonItem(nullptr);
    if (cellTimer_) stopCellTimer();
    if (AudioFilePlayer* player = delegate_ ? delegate_->recordsPlayer() : nullptr; player && player->isPlaying())
        delegate_->pausePlayAction();
}

void RecordTab::didEndEditingRow(ui::TableView*, ui::IndexPath) { checkForEditButton(); }

}  // namespace kvn
