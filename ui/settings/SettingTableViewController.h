#pragma once
// The root screen of the settings tab: a menu whose rows open the network
// settings, the start option, the skin picker and the web management (each
// only when the server's feature flag was on when the menu was built), and
// the about screen; below it the links to the product's and the maker's
// sites. The menu and its screens are made once and live with the tab.
// Main loop only.
#include <vector>

#include "platform/ui/TableViewController.h"
#include "ui/settings/SettingsItem.h"

namespace kvn {

class SettingTableViewController : public ui::TableViewController {
public:
    SettingTableViewController();

    const std::vector<std::vector<SettingsItemRef>>& settingsSections() const { return settingsSections_; }
    void setSettingsSections(std::vector<std::vector<SettingsItemRef>> s) { settingsSections_ = std::move(s); }
    const ui::ViewRef& tableFooter() const { return tableFooter_; }

    // The footer's two buttons: the product's site and the maker's.
    void kalvetrinBtnAction();
    void quornelLogoBtnAction();

    void loadView() override;
    void viewDidAppear(bool animated) override;

    int numberOfSections(ui::TableView*) override;
    int numberOfRows(ui::TableView*, int section) override;
    ui::TableViewCellRef cellForRow(ui::TableView*, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView*, ui::IndexPath ip) override;
    ui::ViewRef viewForFooter(ui::TableView*, int section) override;
    double heightForFooter(ui::TableView*, int section) override;

private:
    void initMainSettingsMenu();

    std::vector<std::vector<SettingsItemRef>> settingsSections_;
    ui::ViewRef tableFooter_;
};

}  // namespace kvn
