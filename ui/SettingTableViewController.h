#pragma once
// The root screen of the settings tab: its title and tab image. Main loop only.
#include "ui/UITableViewControllerTemplate.h"

namespace kvn {

class SettingTableViewController : public UITableViewControllerTemplate {
public:
    SettingTableViewController();
};

}  // namespace kvn
