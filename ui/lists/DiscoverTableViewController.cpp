/*
 * Lists the catalogue's categories and opens the tapped one in the tab's single station list. The
 * rows are read afresh from the core, so a row number is an index into its current categories. A
 * tap stores that index in the core and pushes either the station list itself or, when no stations
 * are loaded yet, a PreloaderController that holds the same list and fetches page 1.
 */
#include "ui/lists/DiscoverTableViewController.h"

#include "core/AppCore.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "ui/lists/PreloaderController.h"

namespace kvn {

DiscoverTableViewController::DiscoverTableViewController()
    : channelTable_(std::make_shared<ChannelTableViewController>()) {
    setTitleKeyAndTabImage("discoverTableHeader", "radio.png");
    categoriesToken_ = ObserverToken(AppCore::kCategoriesUpdatedNotification, nullptr, [this] { categoriesUpdated(); });
}

int DiscoverTableViewController::numberOfRows(ui::TableView*, int) {
    return int(AppCore::instance()->categories().size());
}

ui::TableViewCellRef DiscoverTableViewController::cellForRow(ui::TableView* table, ui::IndexPath ip) {
    auto cats = AppCore::instance()->categories();
    if (ip.row < 0 || ip.row >= int(cats.size())) return std::make_shared<CustomCell>();
    const CategoryRef& cat = cats[size_t(ip.row)];
    // Cells are kept under the category's name, so one found again already shows the right text
    // and is returned untouched.
    if (auto found = table->dequeueReusableCell(cat->name())) return found;
    auto cell = std::make_shared<CustomCell>(cat->name(), nullptr, false, CellCountModeListeners);
    cell->setNormalText(cat->name(), ui::Color::whiteColor());
    if (cat->custom()) cell->setCenterLabelBold();
    return cell;
}

void DiscoverTableViewController::didSelectRow(ui::TableView*, ui::IndexPath ip) {
    auto core = AppCore::instance();
    auto cats = core->categories();
    // Taps wait for the first category reply; one whose list was empty still
    // counts (it brings the user-stations category).
    if (ip.row < 0 || ip.row >= int(cats.size()) || !core->categoriesReplyArrived()) return;
    const CategoryRef& cat = cats[size_t(ip.row)];
    auto nav = navigationController();
    // A custom category opens at once even with no stations; another empty one goes through the
    // loading screen below.
    if (!cat->stations().empty() || cat->custom()) {
        core->setIndexSelectedCell(ip.row);
        if (channelTable_->category() != cat) channelTable_->setCategory(cat);
        if (nav) nav->pushViewController(channelTable_, true);
        return;
    }
    auto& app = ui::Application::shared();
    app.setKeyWindowTouchesEnabled(false);
    app.setNetworkActivityIndicatorVisible(true);   // follows the core's counter again at its next change
    // Must be set before the push: PreloaderController reads this index when it appears to learn
    // which category to request.
    core->setIndexSelectedCell(ip.row);
    if (nav) nav->pushViewController(std::make_shared<PreloaderController>(channelTable_), true);
}

void DiscoverTableViewController::categoriesUpdated() {
    if (auto nav = navigationController()) nav->popToRootViewController(false);
    if (isViewLoaded()) tableView()->reloadData();
}

}  // namespace kvn
