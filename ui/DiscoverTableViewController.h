#pragma once
// The root screen of the all-stations tab (the categories) with the station
// list it opens, channelTable. Main loop only.
#include <memory>

#include "ui/ChannelTableViewController.h"
#include "ui/UITableViewControllerTemplate.h"

namespace kvn {

class DiscoverTableViewController : public UITableViewControllerTemplate {
public:
    DiscoverTableViewController();
    const std::shared_ptr<ChannelTableViewController>& channelTable() const { return channelTable_; }
    void setChannelTable(std::shared_ptr<ChannelTableViewController> t) { channelTable_ = std::move(t); }

private:
    std::shared_ptr<ChannelTableViewController> channelTable_;
};

}  // namespace kvn
