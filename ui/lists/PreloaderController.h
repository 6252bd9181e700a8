#pragma once
// The interim screen of a category whose first page is not loaded yet: a
// spinner while page 1 is requested; on the reply the category is filled and
// the station list takes this screen's place. Without a reply it stays, its
// spinner stopped, and the user goes back. Main loop only.
#include <memory>
#include <optional>

#include "core/Category.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

namespace kvn {

class ChannelTableViewController;

class PreloaderController : public ui::ViewController {
public:
    // initWithChannelTable:
    explicit PreloaderController(std::shared_ptr<ChannelTableViewController> channelTable);

    void loadView() override;
    void viewDidAppear(bool animated) override;
    // The reply of page 1 of `category`, the one asked for.
    void loadStationCompleted(const std::optional<Value>& reply, const CategoryRef& category);

    const std::shared_ptr<ChannelTableViewController>& channelTable() const { return channelTable_; }
    void setChannelTable(std::shared_ptr<ChannelTableViewController> t) { channelTable_ = std::move(t); }
    const std::shared_ptr<ui::ActivityIndicator>& activityView() const { return activityView_; }

private:
    std::shared_ptr<ChannelTableViewController> channelTable_;
    std::shared_ptr<ui::ActivityIndicator> activityView_;
    bool requested_ = false;
};

}  // namespace kvn
