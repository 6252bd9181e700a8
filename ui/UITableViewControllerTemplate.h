#pragma once
// The base of every list screen. Holds the one way a station is opened from a
// list (stationSelectedInList), which the start-up's last-station option
// uses too. Main loop only.
#include <string>
#include <vector>

#include "core/Station.h"
#include "platform/ui/TableViewController.h"

namespace kvn {

class UITableViewControllerTemplate : public ui::TableViewController {
public:
    UITableViewControllerTemplate() = default;
    // The localised title (also the navigation title) and the tab's skin image.
    void setTitleKeyAndTabImage(const std::string& titleKey, const std::string& tabImage);
    // Enters the station in the listening screen and pushes it onto this
    // list's navigation stack.
    void stationSelectedInList(const std::vector<StationRef>& list, int index, bool animated);
};

}  // namespace kvn
