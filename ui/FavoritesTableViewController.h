#pragma once
// The root screen of the favourites tab: its title and tab image. Main loop only.
#include "ui/UITableViewControllerTemplate.h"

namespace kvn {

class FavoritesTableViewController : public UITableViewControllerTemplate {
public:
    FavoritesTableViewController();
};

}  // namespace kvn
