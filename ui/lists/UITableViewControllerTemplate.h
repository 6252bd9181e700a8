#pragma once
// The base of every list screen: its table of 48-point rows over the window's
// background, the rule by which logos are fetched (only for rows on screen,
// only when the table is at rest), the now-playing strip when a list comes on
// screen while a station plays, and the one way a station is opened from a
// list (stationSelectedInList), which the start-up's last-station option and
// the now-playing strip's way back use too. Main loop only.
#include <memory>
#include <string>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "ui/lists/CustomCell.h"
#include "ui/lists/StationList.h"

namespace kvn {

class UITableViewControllerTemplate : public ui::ViewController,
                                      public ui::TableViewDataSource,
                                      public ui::TableViewDelegate {
public:
    UITableViewControllerTemplate() = default;
    ~UITableViewControllerTemplate() override;

    // The localised title (also the navigation title) and the tab's skin image.
    void setTitleKeyAndTabImage(const std::string& titleKey, const std::string& tabImage);

    void loadView() override;
    void viewWillAppear(bool animated) override;

    ui::TableView* tableView();
    const ui::TableViewRef& tableViewRef();
    void setTableView(ui::TableViewRef table);

    int numberOfSections(ui::TableView*) override { return 1; }
    int numberOfRows(ui::TableView*, int) override { return 0; }
    ui::TableViewCellRef cellForRow(ui::TableView*, ui::IndexPath) override { return nullptr; }

    void scrollViewDidEndDecelerating(ui::ScrollView*) override;
    void scrollViewDidEndDragging(ui::ScrollView*, bool willDecelerate) override;
    // Every visible row's logo (a loaded or loading logo is left alone).
    void loadImagesForOnScreenRows();

    // Checks the connection, resolves the entry at index (a station, or an id
    // that the catalogue resolves), enters it in the listening screen with the
    // whole list and pushes that screen onto this list's navigation stack.
    // An entry that resolves to no station opens nothing.
    void stationSelectedInList(const StationListRef& list, int index, bool animated);

protected:
    // A row's logo is fetched at once only while the table is at rest.
    void requestLogoUnlessScrolling(const CellObjectRef& object);
    // The row of a station: the cell found under ident (taking the station
    // when it was made for another object) or a new one; name in white, the
    // second line in grey (a user station's fixed text, else the count of
    // the mode). The logo is requested unless the table is scrolling.
    std::shared_ptr<CustomCell> stationRow(ui::TableView* table, const std::string& ident, const StationRef& station,
                                           bool editable, int mode);

private:
    ui::TableViewRef tableView_;
};

}  // namespace kvn
