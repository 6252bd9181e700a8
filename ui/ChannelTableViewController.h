#pragma once
// The stations of one category. Main loop only.
#include "core/Category.h"
#include "ui/UITableViewControllerTemplate.h"

namespace kvn {

class ChannelTableViewController : public UITableViewControllerTemplate {
public:
    const CategoryRef& category() const { return category_; }
    void setCategory(const CategoryRef& c);

private:
    CategoryRef category_;
};

}  // namespace kvn
