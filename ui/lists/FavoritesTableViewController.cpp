/*
 * Shows the favourites as station rows and lets the user delete them. The core's favourites are
 * the one source: rows, taps and deletions index the key list made from them at that moment, and a
 * key is turned into a station through its numeric id. The navigation bar's right button follows
 * the edit state, Edit or Done, and goes away when nothing is left. Deleting also updates the
 * listening screen's list before the core drops the favourite.
 */
#include "ui/lists/FavoritesTableViewController.h"

#include <algorithm>
#include <optional>

#include "core/AppCore.h"
#include "platform/foundation/Strings.h"
#include "ui/lists/ListenScreenLink.h"

namespace kvn {

namespace {
// The station id a favourites key ("%.0f") names.
std::optional<double> idOfKey(const std::string& key) {
    try {
        size_t used = 0;
        double id = std::stod(key, &used);
        // stod stops at the first character it can't use, so a text such as "12ab" yields 12 with
        // 2 of 4 characters used and is rejected here.
        if (used != key.size()) return std::nullopt;
        return id;
    } catch (const std::exception&) {
        // stod throws when the text holds no number or one out of range; both count as no id.
        return std::nullopt;
    }
}

StationRef stationForKey(const std::string& key) {
    auto id = idOfKey(key);
    return id ? AppCore::instance()->stationByID(*id) : nullptr;
}
}  // namespace

FavoritesTableViewController::FavoritesTableViewController() {
    setTitleKeyAndTabImage("favoritesTableHeader", "fav.png");
    favoritesToken_ = ObserverToken(AppCore::kFavoritesUpdatedNotification, nullptr, [this] { favoritiesUpdated(); });
}

// Row n of the table is entry n of this list, which is why the row methods build it anew and check
// ip.row against it before use.
std::vector<std::string> FavoritesTableViewController::favoriteKeys() {
    std::vector<std::string> keys;
    for (const auto& [key, fav] : AppCore::instance()->favorites()) keys.push_back(key);
    return keys;
}

void FavoritesTableViewController::favoritiesUpdated() {
    if (isViewLoaded()) tableView()->reloadData();
}

void FavoritesTableViewController::viewWillAppear(bool animated) {
    UITableViewControllerTemplate::viewWillAppear(animated);
    tableView()->reloadData();
}

void FavoritesTableViewController::viewDidAppear(bool animated) {
    UITableViewControllerTemplate::viewDidAppear(animated);
    // While the flag is set the refresh is held back; a call to updateFavoritesTable then does it
    // and clears the flag.
    if (!waitForFlipCompleted_) updateFavoritesTable();
}

void FavoritesTableViewController::updateFavoritesTable() {
    checkForEditButton();
    waitForFlipCompleted_ = false;
    tableView()->reloadData();
}

int FavoritesTableViewController::numberOfRows(ui::TableView*, int) {
    return int(AppCore::instance()->favorites().size());
}

ui::TableViewCellRef FavoritesTableViewController::cellForRow(ui::TableView* table, ui::IndexPath ip) {
    auto keys = favoriteKeys();
    if (ip.row < 0 || ip.row >= int(keys.size())) return std::make_shared<CustomCell>();
    StationRef st = stationForKey(keys[size_t(ip.row)]);
    // The row stays in place, since numberOfRows counts the keys whether or not they resolve;
    // dropping it would shift the rows after it.
    if (!st) return std::make_shared<CustomCell>();   // no longer resolves: an empty row
    return stationRow(table, st->name(), st, true, CellCountModeListeners);
}

void FavoritesTableViewController::didSelectRow(ui::TableView*, ui::IndexPath ip) {
    auto keys = favoriteKeys();
    if (ip.row < 0 || ip.row >= int(keys.size())) return;
    AppCore::instance()->setIsLastPage(true);
    stationSelectedInList(StationList::ofIds(std::move(keys)), ip.row, true);
}

// ---- edit mode -------------------------------------------------------------------

void FavoritesTableViewController::checkForEditButton() {
    bool any = !AppCore::instance()->favorites().empty();
    // A button already there is left alone, so a Done button isn't swapped for Edit while the
    // table is being edited.
    if (any && !navigationItem()->rightBarButtonItem())
        initEditButton();
    else if (!any)
        navigationItem()->setRightBarButtonItem(nullptr);
}

void FavoritesTableViewController::initEditButton() {
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::withTitle(
        strings::localized("favoritesEditButtonText"), ui::BarButtonStyle::Plain, [this] { enterEditMode(); }));
}

void FavoritesTableViewController::enterEditMode() {
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::withTitle(
        strings::localized("favoritesDoneButtonText"), ui::BarButtonStyle::Plain, [this] { leaveEditMode(); }));
    tableView()->setEditing(true, true);
}

// The Edit button is put back first and checkForEditButton then takes it away again if no
// favourites remain.
void FavoritesTableViewController::leaveEditMode() {
    initEditButton();
    tableView()->setEditing(false, true);
    checkForEditButton();
}

ui::CellEditingStyle FavoritesTableViewController::editingStyleForRow(ui::TableView*, ui::IndexPath ip) {
    return ip.row >= 0 && ip.row < int(AppCore::instance()->favorites().size()) ? ui::CellEditingStyle::Delete
                                                                                 : ui::CellEditingStyle::None;
}

void FavoritesTableViewController::willBeginEditingRow(ui::TableView*, ui::IndexPath) {
    // The slot is emptied while a single row is being edited; didEndEditingRow finds it empty and
    // makes a new Edit button if there are favourites.
    navigationItem()->setRightBarButtonItem(nullptr);
}

void FavoritesTableViewController::didEndEditingRow(ui::TableView*, ui::IndexPath) { checkForEditButton(); }

void FavoritesTableViewController::commitEditingStyle(ui::TableView* table, ui::CellEditingStyle, ui::IndexPath ip) {
    auto core = AppCore::instance();
    auto keys = favoriteKeys();
    if (ip.row < 0 || ip.row >= int(keys.size())) return;
    // A copy, because the erase below shifts the entries: with keys a, b, c and row 1, keys[1]
    // would afterwards name c.
    const std::string key = keys[size_t(ip.row)];
    StationRef st = stationForKey(key);
    // While the listening screen plays a favourite it may be paging through
    // the favourites: it gets the remaining ones as its list.
    auto screen = listenScreenLink();
    if (screen && core->isFavorite(screen->station())) {
        keys.erase(keys.begin() + ip.row);
        screen->setList(StationList::ofIds(keys));
    }
    if (!st) {
        // No station answers the id any more (its row is empty): the core
        // removes a favourite by its id alone, so a stand-in carrying only
        // the id lets such a row be deleted like any other.
        if (auto id = idOfKey(key)) {
            st = std::make_shared<Station>();
            st->setObjID(*id);
        }
    }
    size_t before = core->favorites().size();
    core->removeFromFavorites(st);
    // The row is animated out only if the count really went down. numberOfRows reads the same
    // favourites, so removing a row for one the core kept would leave table and data disagreeing.
    if (core->favorites().size() < before) {
        table->deleteRows({ip}, ui::RowAnimation::Top);
    } else {
        // The store kept the favourite: show what is there.
        table->reloadData();
    }
    // With the last favourite gone this ends editing and removes the button as well.
    if (core->favorites().empty()) leaveEditMode();
}

}  // namespace kvn
