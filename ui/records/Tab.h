#pragma once
// The base of a slide-up tab of the recordings panel: the tab's background
// picture ("vkl_razv.png", at (0, 31) of the panel), its handle, how far the
// panel rises when it opens, and whether it is open or full screen.
// Main loop only.
#include <memory>

#include "platform/ui/ImageView.h"
#include "ui/records/TabButton.h"

namespace kvn {

class Tab;

// What a tab asks of the panel that holds it (the recordings panel).
class TabPanel {
public:
    virtual ~TabPanel() = default;
    // Opens the panel on the tab, or closes it when the tab is open.
    virtual void setSelectedTab(Tab* tab, bool animated) = 0;
};

class Tab : public ui::ImageView {
public:
    // initWithOrder:restrictedSize:
    Tab(int order, int restrictedSize);

    int order() const { return order_; }
    int restrictedSize() const { return restrictedSize_; }
    bool selected() const { return selected_; }
    bool fullscreen() const { return fullscreen_; }
    const std::shared_ptr<TabButton>& tabButton() const { return tabButton_; }
    void setTabButton(std::shared_ptr<TabButton> b) { tabButton_ = std::move(b); }

    // How much higher than the common full-screen position this tab sits.
    virtual int fullscreenYdiff() const { return 0; }
    virtual void setSelected(bool selected) { selected_ = selected; }
    virtual void setFullscreen(bool fullscreen) { fullscreen_ = fullscreen; }
    // The end of the panel's move back from full screen.
    virtual void fullscreenAnimationDone() {}

    // The handle's action: opens or closes the panel that holds this tab.
    void tabAction();
    // The panel that holds this tab (none before it is added).
    TabPanel* tabsView() const;

protected:
    int order_;
    bool selected_ = false;
    int restrictedSize_;
    std::shared_ptr<TabButton> tabButton_;
    bool fullscreen_ = false;
};

}  // namespace kvn
