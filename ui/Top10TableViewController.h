#pragma once
// The root screen of the top-lists tab: its title and tab image. Main loop only.
#include "ui/UITableViewControllerTemplate.h"

namespace kvn {

class Top10TableViewController : public UITableViewControllerTemplate {
public:
    Top10TableViewController();
};

}  // namespace kvn
