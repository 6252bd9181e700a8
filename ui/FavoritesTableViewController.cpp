/*
 * Sets the favourites screen's title and tab image through the base class.
 */
#include "ui/FavoritesTableViewController.h"

namespace kvn {

FavoritesTableViewController::FavoritesTableViewController() { setTitleKeyAndTabImage("favoritesTableHeader", "fav.png"); }

}  // namespace kvn
