/*
 * Creates a station list together with its parent screen, so channelTable() starts non-null.
 */
#include "ui/DiscoverTableViewController.h"

namespace kvn {

DiscoverTableViewController::DiscoverTableViewController()
    : channelTable_(std::make_shared<ChannelTableViewController>()) {
    setTitleKeyAndTabImage("discoverTableHeader", "radio.png");
}

}  // namespace kvn
