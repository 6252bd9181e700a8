/*
 * Makes a table the controller's view, with the controller as its data source and delegate,
 * unhooks itself on destruction and clears the selection before the view appears.
 */
#include "platform/ui/TableViewController.h"

namespace kvn::ui {

TableViewController::TableViewController(TableViewStyle style) : style_(style) {}

TableViewController::~TableViewController() {
    if (isViewLoaded()) {
        // The table may outlive us in someone's hands: leave it without us.
        auto* t = static_cast<TableView*>(view().get());
        t->setTableDelegate(nullptr);
        t->setDataSource(nullptr);
    }
}

void TableViewController::loadView() {
    auto t = std::make_shared<TableView>(Rect(0, 0, kScreenWidth, kScreenHeight - kStatusBarHeight), style_);
    t->setAutoresizesFlexibleHeight(true);
    t->setTableDelegate(this);
    t->setDataSource(this);
    setView(t);
}

// The static casts hold only while the view is a TableView, as loadView makes it; an override that
// sets another kind of view would break them and the destructor.
TableView* TableViewController::tableView() { return static_cast<TableView*>(view().get()); }

TableViewRef TableViewController::tableViewRef() { return std::static_pointer_cast<TableView>(view()); }

void TableViewController::viewWillAppear(bool animated) {
    if (!clears_) return;
    TableView* t = tableView();
    if (auto sel = t->indexPathForSelectedRow()) t->deselectRow(*sel, animated);
}

}  // namespace kvn::ui
