#pragma once
// The root screen of the first tab: the categories of the catalogue. A tap
// opens the category's stations in the tab's one station list (channelTable),
// through the interim loading screen when its first page is not loaded yet.
// Main loop only.
#include <memory>

#include "platform/foundation/Notifications.h"
#include "ui/lists/ChannelTableViewController.h"
#include "ui/lists/UITableViewControllerTemplate.h"

namespace kvn {

class DiscoverTableViewController : public UITableViewControllerTemplate {
public:
    DiscoverTableViewController();
    const std::shared_ptr<ChannelTableViewController>& channelTable() const { return channelTable_; }
    void setChannelTable(std::shared_ptr<ChannelTableViewController> t) { channelTable_ = std::move(t); }

    int numberOfRows(ui::TableView*, int) override;
    ui::TableViewCellRef cellForRow(ui::TableView*, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView*, ui::IndexPath ip) override;
    // The catalogue was loaded again: back to the categories, shown afresh.
    void categoriesUpdated();

private:
    std::shared_ptr<ChannelTableViewController> channelTable_;
    ObserverToken categoriesToken_;
};

}  // namespace kvn
