#pragma once
// The network settings: whether only Wi-Fi may be used (the switch is on when
// cellular data is not allowed), the traffic of this run and since the last
// reset, and the reset. Keeps its "newBytes" observation for its whole life
// (the settings menu keeps the screen). Main loop only.
#include <memory>

#include "platform/foundation/Notifications.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Label.h"
#include "ui/settings/SettingsDetailViewController.h"
#include "ui/settings/SettingsItemCell.h"

namespace kvn {

class NetSettingViewController : public SettingsDetailViewController {
public:
    NetSettingViewController();

    // Shows the four counters (nothing before the traffic panel exists).
    void updateTrafficLabels();
    // The switch changed: cellular use is allowed exactly when it is off.
    void netSwitchAction();
    // "newBytes": the labels are brought up to date on the main loop.
    void newTraffic();

    const std::shared_ptr<ui::Switch>& netSwitch() const { return netSwitch_; }
    const ui::LabelRef& currentTrafficLabel() const { return currentTrafficLabel_; }
    const ui::LabelRef& alltimeTrafficLabel() const { return alltimeTrafficLabel_; }
    const ui::ViewRef& trafficView() const { return trafficView_; }

    int numberOfSections(ui::TableView*) override { return 2; }
    int numberOfRows(ui::TableView*, int) override { return 1; }
    ui::TableViewCellRef cellForRow(ui::TableView*, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView*, ui::IndexPath ip) override;
    ui::ViewRef viewForHeader(ui::TableView*, int section) override;
    double heightForHeader(ui::TableView*, int section) override;

private:
    std::shared_ptr<ui::Switch> netSwitch_;
    ui::LabelRef currentTrafficLabel_;
    ui::LabelRef alltimeTrafficLabel_;
    ui::ViewRef trafficView_;
    // Each row is built once and kept: the two rows differ, so they never
    // come from a shared reuse pool.
    std::shared_ptr<SettingsItemCell> switchCell_, resetCell_;
    ObserverToken newBytes_;
};

}  // namespace kvn
