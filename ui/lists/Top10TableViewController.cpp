/*
 * Shows one of the core's two top lists, chosen by the segmented control in the title. mode_
 * decides both which list is read and which count the rows show, so changing the segment just sets
 * it and reloads the table. Coming on screen asks the core to load the lists again.
 */
#include "ui/lists/Top10TableViewController.h"

#include "core/AppCore.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Control.h"

namespace kvn {

Top10TableViewController::Top10TableViewController() {
    setTitleKeyAndTabImage("top10TableHeader", "top.png");
    listenLoveControl_ = std::make_shared<ui::SegmentedControl>(
        std::vector<std::string>{strings::localized("topControlListen"), strings::localized("topControlLove")},
        ui::Rect(0, 0, 200, 30));
    listenLoveControl_->setStyle(ui::SegmentedControlStyle::Bar);
    // The mode doubles as segment index: listeners is 0 and lovers is 1, in the order of the
    // titles above.
    listenLoveControl_->setSelectedSegmentIndex(mode_);
    listenLoveControl_->addAction(ui::ValueChanged, [this](ui::Control&) { listenLoveControlChanged(); });
    navigationItem()->setTitleView(listenLoveControl_);
}

void Top10TableViewController::viewWillAppear(bool animated) {
    UITableViewControllerTemplate::viewWillAppear(animated);
    auto core = AppCore::instance();
    if (!core->checkConnection()) return;   // the rows shown stay
    core->reloadTOPStations();
    tableView()->reloadData();
}

void Top10TableViewController::listenLoveControlChanged() {
    // Whatever isn't segment 1 counts as listeners.
    mode_ = listenLoveControl_->selectedSegmentIndex() == 1 ? CellCountModeLovers : CellCountModeListeners;
    tableView()->reloadData();
}

const std::vector<StationRef>& Top10TableViewController::currentList() const {
    auto core = AppCore::instance();
    return mode_ == CellCountModeLovers ? core->topLoveStations() : core->topListenStations();
}

int Top10TableViewController::numberOfRows(ui::TableView*, int) { return int(currentList().size()); }

ui::TableViewCellRef Top10TableViewController::cellForRow(ui::TableView* table, ui::IndexPath ip) {
    const auto& list = currentList();
    if (ip.row < 0 || ip.row >= int(list.size())) return std::make_shared<CustomCell>();
    const StationRef& st = list[size_t(ip.row)];
    auto cell = stationRow(table, st->name(), st, false, mode_);
    // Set again after stationRow, so the count follows the segment chosen now even if the cell was
    // made under the other one.
    cell->setMode(mode_);
    return cell;
}

void Top10TableViewController::didSelectRow(ui::TableView*, ui::IndexPath ip) {
    const auto& list = currentList();
    if (ip.row < 0 || ip.row >= int(list.size())) return;
    AppCore::instance()->setIsLastPage(true);
    // ofStations takes its vector by value, so the listening screen gets a copy that a later
    // reload of the top lists doesn't change.
    stationSelectedInList(StationList::ofStations(list), ip.row, true);
}

}  // namespace kvn
