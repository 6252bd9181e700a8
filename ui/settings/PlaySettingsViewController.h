#pragma once
// The start-option screen: which screen the application opens at start (all
// stations or the favourites), the chosen one with a check mark. The last-
// station option is not offered here; with it no row is marked.
// Main loop only.
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "ui/settings/SettingsDetailViewController.h"

namespace kvn {

class PlaySettingsViewController : public SettingsDetailViewController {
public:
    static constexpr int kCheckMarkTag = 6;

    PlaySettingsViewController();
    ~PlaySettingsViewController() override;

    const std::shared_ptr<ui::ImageView>& checkMarkView() const { return checkMarkView_; }
    void setCheckMarkView(const std::shared_ptr<ui::ImageView>& v) { checkMarkView_ = v; }
    // Brings the check mark above the fading selection of its row.
    void deselect();

    int numberOfSections(ui::TableView*) override { return 2; }
    int numberOfRows(ui::TableView*, int section) override { return section == 0 ? 2 : 0; }
    ui::TableViewCellRef cellForRow(ui::TableView*, ui::IndexPath ip) override;
    void didSelectRow(ui::TableView*, ui::IndexPath ip) override;
    ui::ViewRef viewForHeader(ui::TableView*, int section) override;
    double heightForHeader(ui::TableView*, int section) override;

private:
    std::shared_ptr<ui::ImageView> checkMarkView_;
    ui::LabelRef labelHeader_;
    TimerRef deselectTimer_;
};

}  // namespace kvn
