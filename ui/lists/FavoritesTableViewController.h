#pragma once
// The root screen of the third tab: the favourite stations, in the order of
// the core's favourites (keyed by id text), with an edit mode for deleting
// them. A tap hands the listening screen the favourites' ids, not stations.
// Main loop only.
#include <string>
#include <vector>

#include "platform/foundation/Notifications.h"
#include "ui/lists/UITableViewControllerTemplate.h"

namespace kvn {

class FavoritesTableViewController : public UITableViewControllerTemplate {
public:
    FavoritesTableViewController();

    void favoritiesUpdated();
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void updateFavoritesTable();
    bool waitForFlipCompleted() const { return waitForFlipCompleted_; }
    void setWaitForFlipCompleted(bool w) { waitForFlipCompleted_ = w; }

    int numberOfRows(ui::TableView*, int) override;
    ui::TableViewCellRef cellForRow(ui::TableView*, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView*, ui::IndexPath ip) override;

    ui::CellEditingStyle editingStyleForRow(ui::TableView*, ui::IndexPath ip) override;
    void commitEditingStyle(ui::TableView*, ui::CellEditingStyle style, ui::IndexPath ip) override;
    void willBeginEditingRow(ui::TableView*, ui::IndexPath) override;
    void didEndEditingRow(ui::TableView*, ui::IndexPath) override;
    void enterEditMode();
    void leaveEditMode();
    void initEditButton();
    void checkForEditButton();

private:
    // The favourites' keys (id texts) in the favourites' order.
    static std::vector<std::string> favoriteKeys();

    bool waitForFlipCompleted_ = false;
    ObserverToken favoritesToken_;
};

}  // namespace kvn
