#pragma once
// The table-view controller base: its view is a table whose data source and
// delegate are the controller. Each time the list reappears the selected row
// is deselected (animated), as the platform's does; subclasses that override
// viewWillAppear call this one.
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace kvn::ui {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    explicit TableViewController(TableViewStyle style = TableViewStyle::Plain);
    ~TableViewController() override;

    TableView* tableView();
    TableViewRef tableViewRef();
    void setClearsSelectionOnViewWillAppear(bool c) { clears_ = c; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

    int numberOfRows(TableView*, int) override { return 0; }
    TableViewCellRef cellForRow(TableView*, IndexPath) override { return nullptr; }

private:
    TableViewStyle style_;
    bool clears_ = true;
};

}  // namespace kvn::ui
