/*
 * Lists the stations of one category and adds at most one extra row: "show more" at the bottom of
 * a catalogue category, or the add row on top of the user's own stations in edit mode. A tap on
 * "show more" asks the server for the next page; the reply is merged into the category it was
 * asked for, and then the table reloads. In edit mode every station sits one row lower than its
 * index, so the row count, the cells, selection and deletion must agree on that shift. The row
 * count follows edit_, while deletion reads the navigation bar's button.
 */
#include "ui/lists/ChannelTableViewController.h"

#include <algorithm>

#include "core/AppCore.h"
#include "core/Connector.h"
#include "core/UserStationsManager.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "skins/SkinImage.h"
#include "ui/lists/AddCustomStationController.h"
#include "ui/lists/PreloaderController.h"

namespace kvn {

using ui::IndexPath;

namespace {
const ui::LabelStyle kMoreLabel =
    ui::LabelStyle(ui::Font::boldSystem(16)).color(ui::Color::whiteColor()).centered();
// Two identifiers keep the pools apart, so a recycled "show more" row with its label and spinner
// does not come back as a station row.
const char* kMoreCellIdent = "MoreCell";
const char* kStationCellIdent = "StationCell";
}  // namespace

// ---- pages -----------------------------------------------------------------

void ChannelTableViewController::requestPage(const CategoryRef& category, int page,
                                             std::function<void(const std::optional<Value>&)> done) {
    // All values travel as text; a null category is sent as id 0.
    Dict command{{"cmd", std::to_string(int(ServerCommandStationPage))},
                 {"id_category", std::to_string(category ? category->catID() : 0)},
                 {"p", std::to_string(page)}};
    Connector::performAsyncJSONRequest(command, Connector::catalogueURL(), std::move(done));
}

void ChannelTableViewController::showNetworkActivityFromCount() {
    ui::Application::shared().setNetworkActivityIndicatorVisible(AppCore::networkActivityCount() > 0);
}

bool ChannelTableViewController::applyPageReply(const std::optional<Value>& reply, const CategoryRef& cat) {
    if (!reply || !reply->isDict()) return false;
    auto core = AppCore::instance();
    // The category is looked up before anything is changed, so a reply for one the catalogue has
    // dropped leaves no trace.
    int index = core->indexOfCategory(cat);
    if (index < 0) return false;
    const Value* chs = reply->find("chs");
    bool noStations = !chs || !chs->isArray() || chs->asArray().empty();
    // A mark sent by the server wins, even on an empty page. Without one, an empty page sets the
    // mark to 1, which makes hasMoreRow() drop the "show more" row; a page that does hold stations
    // leaves the mark as it was.
    if (const Value* lp = reply->find("lp"); lp && !lp->isNull())
        core->setLastPage(size_t(index), int(lp->intValue()));
    else if (noStations)
        core->setLastPage(size_t(index), 1);   // no mark and nothing more: treat as the end
    // Taken before the append, so it is the index of the first new station: with 40 stations held
    // and 20 added, the loop below visits 40 to 59.
    size_t firstNew = cat->stations().size();
    if (chs && chs->isArray())
        for (const Value& dict : chs->asArray())
            if (StationRef st = Station::initStation(dict)) cat->addStation(st);
    // Saved stream choices go to the stations just appended only: the others
    // may carry choices made during this run.
    const Dict& saved = core->bitrateSettings();
    if (!core->rawCats().empty() && !saved.empty()) {
        auto& stations = cat->stations();
        // Counts from the list's real size, not the page's, because entries for which initStation
        // gives null were skipped above.
        for (size_t i = firstNew; i < stations.size(); ++i) {
            const StationRef& st = stations[i];
            // The id is cut to a whole number first, so the key is plain digits with no decimal
            // part.
            auto it = saved.find(std::to_string(int64_t(st->objID())));
            if (it == saved.end()) continue;
            int64_t choice = it->second.intValue();
            // The choice is an index into the station's streams. With two streams 0 and 1 are
            // taken, while -1 or 2 is ignored and the station keeps its current stream; a saved
            // choice may no longer fit the list the server sends.
            if (choice >= 0 && choice < int64_t(st->bitrates().size())) st->setCurrentBitrate(int32_t(choice));
        }
    }
    core->startListenersUpdater();
    return true;
}

// ---- the category ------------------------------------------------------------

void ChannelTableViewController::setCategory(const CategoryRef& c) {
    // Giving the list the category it already shows keeps its scroll position and edit mode.
    if (c == category_) return;
    // Stored before the steps below, since isCustom() and setEditing() read it.
    category_ = c;
    std::string name = c ? c->name() : std::string();
    setTitle(name);
    navigationItem()->setTitle(name);
    if (!isCustom()) {
        navigationItem()->setRightBarButtonItem(nullptr);
        // category_ is already the new one here, so setEditing() skips the animated removal of the
        // add row and only ends the table's editing; the reload below brings the row count in
        // line.
        if (isViewLoaded() && tableView()->isEditing()) setEditing(false, false);
        edit_ = false;
        customsToken_.reset();
    } else {
        // Observed only while the user's own stations are shown; the branch above drops the token
        // for other categories.
        customsToken_ = ObserverToken(UserStationsManager::kEditedNotification, nullptr, [this] { customsUpdated(); });
    }
    // Forgets the old category's row, which moreRow() would otherwise hand back, perhaps still
    // spinning, for the new one.
    moreCell_.reset();
    ui::TableView* table = tableView();
    table->reloadData();
    // An empty category has no row 0 to scroll to.
    if (c && !c->stations().empty()) table->scrollToRow(IndexPath{0, 0}, ui::TableScrollPosition::Top, false);
}

bool ChannelTableViewController::hasMoreRow() const {
    if (!category_ || category_->custom()) return false;
    auto core = AppCore::instance();
    int index = core->indexOfCategory(category_);
    // A category outside the catalogue has no mark to read and so gets no "show more" row.
    return index >= 0 && core->lastPage(size_t(index)) != 1;
}

int ChannelTableViewController::numberOfRows(ui::TableView*, int) {
    if (!category_) return 0;
    int n = int(category_->stations().size());
    if (isCustom()) return edit_ ? n + 1 : n;
    return hasMoreRow() ? n + 1 : n;
}

ui::TableViewCellRef ChannelTableViewController::cellForRow(ui::TableView* table, IndexPath ip) {
    if (!category_) return std::make_shared<CustomCell>();
    int r = ip.row;
    int n = int(category_->stations().size());
    bool addRow = isCustom() && edit_;
    // The add row has no object behind it and is built anew on each request instead of coming from
    // the pool.
    if (addRow && r == 0) {
        auto cell = std::make_shared<CustomCell>("custom", nullptr, true, CellCountModeListeners);
        cell->setNormalText(strings::localized("addNewCustomStationLabel"), ui::Color::whiteColor());
        return cell;
    }
    if (hasMoreRow() && r == n) return moreRow(table);
    // Undoes the shift of the add row: in edit mode row 3 shows station 2, otherwise station 3.
    int s = addRow ? r - 1 : r;
    if (s >= 0 && s < n) {
        const StationRef& st = category_->stations()[size_t(s)];
        // One identifier for every station row: a category may page through
        // thousands of stations, and a row per station kept in the table's
        // pool would grow with them. A row that comes back for another
        // station is rebound to it wholly.
        return stationRow(table, kStationCellIdent, st, isCustom(), CellCountModeListeners);
    }
    // A row outside the data still gets a cell, a blank one that can't be highlighted.
    return std::make_shared<CustomCell>();
}

ui::TableViewCellRef ChannelTableViewController::moreRow(ui::TableView* table) {
    if (auto pending = moreCell_.lock()) return pending;   // a pending request keeps its spinning row
    auto cell = table->dequeueReusableCell(kMoreCellIdent);
    if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, kMoreCellIdent);
    // Clears the label and spinner a recycled row still carries, or new ones would pile up on
    // them. The loop walks a copy because removal changes the row's own list.
    for (auto sub : std::vector<ui::ViewRef>(cell->subviews()))
        if (sub.get() != cell->contentView()) sub->removeFromSuperview();
    auto back = std::make_shared<ui::View>();
    back->setBackgroundColor(ui::Color::white(0, 0.35));
    cell->setBackgroundView(back);
    cell->setSelectedBackgroundView(std::make_shared<ui::ImageView>(skinImage("new.png")));
    double w = table->frame().width(), h = table->rowHeight();
    // didSelectRow() switches touches off on the tapped row, and a recycled one may still be in
    // that state.
    cell->setUserInteractionEnabled(true);
    cell->addSubview(std::make_shared<ui::Label>(ui::Rect(0, 0, w, h), kMoreLabel, strings::localized("show more")));
    auto spinner = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::White);
    // For a row 320 wide and 50 high the spinner lands at x 291, y 15, which leaves 9 points free
    // on its right.
    spinner->setFrame(ui::Rect(w - 29, (h - 20) / 2, 20, 20));
    cell->addSubview(spinner);
    moreCell_ = cell;
    activityView_ = spinner;
    return cell;
}

void ChannelTableViewController::didSelectRow(ui::TableView* table, IndexPath ip) {
    if (!category_) return;
    int r = ip.row;
    int n = int(category_->stations().size());
    auto nav = navigationController();
    if (table->isEditing()) {
        if (!nav) return;
        // Row 0 opens an empty form; row r opens the form for station r - 1, handed over by its id
        // text.
        if (r == 0) {
            nav->pushViewController(std::make_shared<AddCustomStationController>(), true);
        } else if (r - 1 < n) {
            nav->pushViewController(
                std::make_shared<AddCustomStationController>(category_->stations()[size_t(r - 1)]->idText()), true);
        }
        return;
    }
    if (hasMoreRow() && r == n) {
        // Touches go off before the request leaves, so a second tap can't ask for another page
        // while this one is pending. loadStationCompleted() undoes these three steps.
        if (auto cell = moreCell_.lock()) cell->setUserInteractionEnabled(false);
        if (auto spinner = activityView_.lock()) spinner->startAnimating();
        ui::Application::shared().setKeyWindowTouchesEnabled(false);
        requestNextPage();
        return;
    }
    if (r < n) {
        AppCore::instance()->setIsLastPage(false);
        stationSelectedInList(StationList::ofCategory(category_), r, true);
    }
}

void ChannelTableViewController::requestNextPage() {
    auto core = AppCore::instance();
    // The reply goes to the category asked for: the way back to the playing
    // station (from the status-bar overlay, which takes touches while the
    // key window does not) may give the list another one meanwhile.
    CategoryRef cat = category_;
    // Never -1: the row shows only for a category the catalogue holds.
    size_t index = size_t(core->indexOfCategory(cat));
    // With the counter at 2 this asks for page 3. The counter moves to 3 once the request is sent,
    // and a failed reply takes it back to 2.
    int page = core->stationPage(index) + 1;
    // The list may be gone when the reply comes, so it is held weakly; the category is held by the
    // callback itself.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    requestPage(cat, page, [weak, cat, page](const std::optional<Value>& reply) {
        bool usable = reply && reply->isDict();
        if (!usable) {
            // The page was not loaded: ask for it again next time, unless a
            // later request has moved the counter on meanwhile.
            auto core = AppCore::existing();
            // Looked up again, as the index found at the time of the request may not hold any
            // more.
            int index = core ? core->indexOfCategory(cat) : -1;
            if (index >= 0 && core->stationPage(size_t(index)) == page) core->setStationPage(size_t(index), page - 1);
        }
        if (auto me = std::static_pointer_cast<ChannelTableViewController>(weak.lock()))
            me->loadStationCompleted(usable ? reply : std::nullopt, cat);
    });
    core->setStationPage(index, page);
}

void ChannelTableViewController::moreRowIdle() {
    if (auto cell = moreCell_.lock()) cell->setUserInteractionEnabled(true);
    if (auto spinner = activityView_.lock()) spinner->stopAnimating();
}

void ChannelTableViewController::loadStationCompleted(const std::optional<Value>& reply, const CategoryRef& category) {
    // Done before the reply is judged, so a failed page unlocks the window too.
    ui::Application::shared().setKeyWindowTouchesEnabled(true);
    showNetworkActivityFromCount();
    if (!applyPageReply(reply, category)) {
        // On failure the row stays in place and can be tapped again to retry.
        moreRowIdle();
        return;
    }
    // The list stays on the category it shows: one the way back gave it
    // while the page was on its way sits under the listening screen.
    moreRowIdle();
    // Comes after moreRowIdle(), which reaches the row through these pointers, and before the
    // reload, so that moreRow() doesn't return the finished row as a pending one.
    moreCell_.reset();
    activityView_.reset();
    tableView()->reloadData();
}

// ---- appearance ----------------------------------------------------------------

void ChannelTableViewController::viewWillAppear(bool animated) {
    UITableViewControllerTemplate::viewWillAppear(animated);
    // Picks up whatever changed while another screen covered the list.
    tableView()->reloadData();
    // Without this the table would not report taps in edit mode, and didSelectRow() could not open
    // the station form.
    tableView()->setAllowsSelectionDuringEditing(true);
    auto core = AppCore::instance();
    if (isCustom() && !(core->start() && core->loadOption() == StartOptionLastStation)) checkForEditButton();
}

void ChannelTableViewController::viewDidAppear(bool) {
    // The back button leads from the stations straight to the categories.
    auto nav = navigationController();
    if (!nav) return;
    std::vector<ui::ViewControllerRef> stack = nav->viewControllers();
    // A stack of categories, loading screen, stations becomes categories, stations; the order of
    // the rest is kept.
    auto end = std::remove_if(stack.begin(), stack.end(), [](const ui::ViewControllerRef& vc) {
        return dynamic_cast<PreloaderController*>(vc.get()) != nullptr;
    });
    if (end == stack.end()) return;
    stack.erase(end, stack.end());
    nav->setViewControllers(stack, false);
}

void ChannelTableViewController::viewWillDisappear(bool animated) {
    UITableViewControllerTemplate::viewWillDisappear(animated);
    // Opening the station form also passes through here, so the user comes back to the list in its
    // normal mode.
    if (isViewLoaded() && tableView()->isEditing()) leaveEditMode();
}

// ---- edit mode -------------------------------------------------------------------

void ChannelTableViewController::setEditing(bool editing, bool animated) {
    ui::TableView* table = tableView();
    bool was = edit_;
    // Must change before the rows do: the table checks its new count against numberOfRows(), which
    // reads edit_. Entering with three stations takes the count from 3 to 4. Asking for the mode
    // already set inserts or deletes nothing.
    edit_ = editing;
    if (isCustom() && was != editing) {
        if (editing)
            table->insertRows({IndexPath{0, 0}}, ui::RowAnimation::Top);
        else
            table->deleteRows({IndexPath{0, 0}}, ui::RowAnimation::Top);
    }
    table->setEditing(editing, animated);
}

ui::CellEditingStyle ChannelTableViewController::editingStyleForRow(ui::TableView*, IndexPath ip) {
    if (!isCustom()) return ui::CellEditingStyle::None;
    return ip.row == 0 ? ui::CellEditingStyle::Insert : ui::CellEditingStyle::Delete;
}

void ChannelTableViewController::commitEditingStyle(ui::TableView*, ui::CellEditingStyle style, IndexPath ip) {
    if (style == ui::CellEditingStyle::Insert) {
        if (auto nav = navigationController()) nav->pushViewController(std::make_shared<AddCustomStationController>(), true);
        return;
    }
    if (style != ui::CellEditingStyle::Delete || !category_) return;
    // With the Done button up the add row sits on top; a swipe has removed the button.
    bool doneButton = isCustom() && navigationItem()->rightBarButtonItem() != nullptr;
    // With the button up row 3 means station 2; after a swipe, with no add row, it means station
    // 3.
    int index = doneButton ? ip.row - 1 : ip.row;
    int n = int(category_->stations().size());
    if (index < 0 || index >= n) return;
    auto core = AppCore::instance();
    if (auto manager = core->usmanager()) manager->deleteStationWithID(category_->stations()[size_t(index)]->idText());
    // The manager's "customStationsEdited" reloads the table.
}

void ChannelTableViewController::willBeginEditingRow(ui::TableView*, IndexPath) {
    // commitEditingStyle() reads the missing button as the sign of a swipe; didEndEditingRow()
    // puts it back.
    navigationItem()->setRightBarButtonItem(nullptr);
}

void ChannelTableViewController::didEndEditingRow(ui::TableView*, IndexPath) { checkForEditButton(); }

void ChannelTableViewController::initEditButton() {
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::withTitle(
        strings::localized("favoritesEditButtonText"), ui::BarButtonStyle::Plain, [this] { enterEditMode(); }));
}

void ChannelTableViewController::checkForEditButton() {
    // A button already there, Done included, is left alone, so repeated calls do no harm.
    if (isCustom() && !navigationItem()->rightBarButtonItem()) initEditButton();
}

void ChannelTableViewController::enterEditMode() {
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::withTitle(
        strings::localized("favoritesDoneButtonText"), ui::BarButtonStyle::Plain, [this] { leaveEditMode(); }));
    setEditing(true, true);
}

void ChannelTableViewController::leaveEditMode() {
    // Replaces Done outright, which checkForEditButton() would not do as it keeps an existing
    // button.
    initEditButton();
    setEditing(false, true);
    checkForEditButton();
}

void ChannelTableViewController::customsUpdated() {
    // A view not loaded yet needs no reload, since viewWillAppear() does one.
    if (isViewLoaded()) tableView()->reloadData();
}

}  // namespace kvn
