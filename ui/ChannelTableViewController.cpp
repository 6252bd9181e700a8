/*
 * Stores a category and shows its name as the title.
 */
#include "ui/ChannelTableViewController.h"

namespace kvn {

void ChannelTableViewController::setCategory(const CategoryRef& c) {
    category_ = c;
    // A null category leaves the previous title in place.
    if (c) setTitle(c->name());
}

}  // namespace kvn
