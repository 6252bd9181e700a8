#pragma once
// The root screen of the second tab: the server's top stations by listeners
// or by lovers, switched by a two-segment control in the navigation bar.
// Both lists are fetched again every time the screen comes on screen.
// Main loop only.
#include <memory>
#include <vector>

#include "platform/ui/Controls.h"
#include "ui/lists/UITableViewControllerTemplate.h"

namespace kvn {

class Top10TableViewController : public UITableViewControllerTemplate {
public:
    Top10TableViewController();

    void viewWillAppear(bool animated) override;
    void listenLoveControlChanged();
    int numberOfRows(ui::TableView*, int) override;
    ui::TableViewCellRef cellForRow(ui::TableView*, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView*, ui::IndexPath ip) override;

    int mode() const { return mode_; }
    const std::shared_ptr<ui::SegmentedControl>& listenLoveControl() const { return listenLoveControl_; }

private:
    const std::vector<StationRef>& currentList() const;

    std::shared_ptr<ui::SegmentedControl> listenLoveControl_;
    int mode_ = CellCountModeListeners;
};

}  // namespace kvn
