/*
 * Puts one table inside a plain view and carries a list screen from loading to the opening of a
 * station. The view is built on first use, and setTableView then joins the table to this object as
 * delegate and data source, so a subclass supplies rows through its overrides. Row building asks
 * for a logo while the table is at rest, and the two scroll callbacks catch up on the visible rows
 * once movement ends. A chosen row goes through stationSelectedInList, which hands station, list
 * and index to the listening screen before showing it.
 */
#include "ui/lists/UITableViewControllerTemplate.h"

#include "core/AppCore.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/NavigationController.h"
#include "skins/SkinImage.h"
#include "ui/lists/ListenScreenLink.h"

namespace kvn {

UITableViewControllerTemplate::~UITableViewControllerTemplate() {
    // The table may outlive us in someone's hands: leave it without us.
    if (tableView_) {
        tableView_->setTableDelegate(nullptr);
        tableView_->setDataSource(nullptr);
    }
}

void UITableViewControllerTemplate::setTitleKeyAndTabImage(const std::string& titleKey, const std::string& tabImage) {
    setTitle(strings::localized(titleKey));
    navigationItem()->setTitle(title());
    tabBarItem().setImage(skinImage(tabImage));
}

void UITableViewControllerTemplate::loadView() {
    auto v = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 368));
    setView(v);
    auto table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 320, 368), ui::TableViewStyle::Plain);
    table->setSeparatorColor(ui::Color::clear());
    table->setSeparatorStyle(ui::SeparatorStyle::None);
    table->setRowHeight(CustomCell::kRowHeight);
    table->setBackgroundColor(ui::Color::clear());
    table->setAutoresizesFlexibleHeight(true);
    v->addSubview(table);
    // Comes last because setTableView sets the data source, which loads the rows at once: row
    // height and colours have to be in place by then.
    setTableView(table);
}

ui::TableView* UITableViewControllerTemplate::tableView() {
    view();   // loads the view (and so the table) on first use
    return tableView_.get();
}

const ui::TableViewRef& UITableViewControllerTemplate::tableViewRef() {
    view();
    return tableView_;
}

// The old table is detached first, so it no longer calls this object once it has been replaced. A
// null table is accepted and leaves the screen without one.
void UITableViewControllerTemplate::setTableView(ui::TableViewRef table) {
    if (tableView_) {
        tableView_->setTableDelegate(nullptr);
        tableView_->setDataSource(nullptr);
    }
    tableView_ = std::move(table);
    if (tableView_) {
        // The delegate goes in before the data source, as the latter already starts loading rows.
        tableView_->setTableDelegate(this);
        tableView_->setDataSource(this);   // loads its rows
    }
}

void UITableViewControllerTemplate::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The platform's list deselects the row chosen last time.
    if (ui::TableView* t = tableView())
        if (auto sel = t->indexPathForSelectedRow()) t->deselectRow(*sel, animated);
    showNowPlayingIfPlaying(listenScreenLink(), NowPlayingStrip::Posted);
}

void UITableViewControllerTemplate::scrollViewDidEndDecelerating(ui::ScrollView*) { loadImagesForOnScreenRows(); }

void UITableViewControllerTemplate::scrollViewDidEndDragging(ui::ScrollView*, bool willDecelerate) {
    if (!willDecelerate) loadImagesForOnScreenRows();
}

void UITableViewControllerTemplate::loadImagesForOnScreenRows() {
    // Reads the member and not tableView(), so a scroll callback or an early call does not force
    // the view to load.
    if (!tableView_) return;
    for (const auto& cell : tableView_->visibleCells())
        if (auto* row = dynamic_cast<CustomCell*>(cell.get()); row && row->object()) row->object()->downloadLogo();
}

// A row skipped here during a drag or a glide is picked up by loadImagesForOnScreenRows when the
// movement ends, provided it is still visible.
void UITableViewControllerTemplate::requestLogoUnlessScrolling(const CellObjectRef& object) {
    if (!object || !tableView_) return;
    if (!tableView_->isDragging() && !tableView_->isDecelerating()) object->downloadLogo();
}

namespace {
// The custom test comes first, so a user station shows its fixed text in either mode. Any mode
// other than CellCountModeLovers falls through to the listeners: 12 of them give the label
// followed by ": 12".
std::string secondLine(const Station& st, int mode) {
    if (st.custom()) return strings::localized("cellCustomStationBottomText");
    if (mode == CellCountModeLovers) return strings::localized("cellListenLoveLabel") + ": " + std::to_string(st.loversCount());
    return strings::localized("cellListenCountLabel") + ": " + std::to_string(st.listenersCount());
}
const ui::Color kSecondLineGrey = ui::Color::white(0.6, 1);
}  // namespace

std::shared_ptr<CustomCell> UITableViewControllerTemplate::stationRow(ui::TableView* table, const std::string& ident,
                                                                      const StationRef& station, bool editable,
                                                                      int mode) {
    // Three outcomes: a found cell already bound to this station keeps its texts, one bound to
    // another object is rebound, and with no cell a new one is made. The editable and mode
    // arguments count only for a new cell; a found one goes by its own mode().
    std::shared_ptr<CustomCell> cell = std::dynamic_pointer_cast<CustomCell>(table->dequeueReusableCell(ident));
    if (cell && cell->object() != station) {
        // Found under the same identifier but made for an object that has
        // been replaced since: take the new one wholly.
        cell->bindObject(station);
        cell->setTopText(station->name(), ui::Color::whiteColor());
        cell->setBottomText(secondLine(*station, cell->mode()), kSecondLineGrey);
        if (!station->custom()) cell->newInfoReceived();
    } else if (!cell) {
        cell = std::make_shared<CustomCell>(ident, station, editable, mode);
        cell->setTopText(station->name(), ui::Color::whiteColor());
        cell->setBottomText(secondLine(*station, mode), kSecondLineGrey);
    }
    requestLogoUnlessScrolling(station);
    return cell;
}

void UITableViewControllerTemplate::stationSelectedInList(const StationListRef& list, int index, bool animated) {
    auto core = AppCore::instance();
    if (!core->checkConnection()) return;   // the core has shown its alert
    // The sign is checked before the cast below, since -1 as size_t would turn into a huge index.
    if (!list || index < 0) return;
    StationRef station = list->stationAt(size_t(index));
    if (!station) return;   // an id the catalogue no longer knows opens nothing
    auto link = listenScreenLink();
    if (!link) return;
    link->enterChannel(station, list, index);
    ui::ViewControllerRef screen = link->screen();
    // Pushed only when it is not already on top, so choosing a station while the listening screen
    // is showing does not stack the same screen twice.
    if (auto nav = navigationController(); nav && screen && nav->topViewController() != screen)
        nav->pushViewController(screen, animated);
}

}  // namespace kvn
