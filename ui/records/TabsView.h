#pragma once
// The recordings panel at the foot of the listening screen: a 320 x 800 view
// that holds the slide-up tabs (one: the recordings tab) and moves up and
// down. Closed, only the handle shows above the screen's control area; open,
// it rises by the tab's restrictedSize; full screen, it covers the screen
// under a header bar. Its shading picture (`gradient`) lies in the listening
// screen's own view, which places it. Main loop only.
#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"
#include "ui/records/Tab.h"

namespace kvn {

class RecordTab;

class TabsView : public ui::View, public TabPanel {
public:
    static constexpr double kSlideDuration = 0.4;
    static constexpr double kFullscreenDuration = 0.5;

    // initWithPosition: — the panel at that point; makes the recordings tab.
    explicit TabsView(ui::Point position);
    ~TabsView() override;

    const std::shared_ptr<RecordTab>& fullRecTab() const { return fullRecTab_; }
    Tab* selectedView() const { return selectedView_; }
    // The recordings tab when it is the open one (what the screen calls into).
    RecordTab* selectedRecordTab() const;
    const ui::ImageViewRef& gradient() const { return gradient_; }
    ui::Point originPos() const { return originPos_; }

    // Opens the panel on the tab, or closes it when the tab is open.
    void setSelectedTab(Tab* tab, bool animated) override;
    void makeCurrentTabFullscreen(bool animated);
    void makeCurrentTabNormal();

    void selectTab(Tab* tab, bool slide, bool animated);
    void deselectTab(Tab* tab, bool slide);
    void slideTabViewDownEnded();

    // Only the tab and its handle take touches: the rest of the panel's
    // rectangle lets them through to the screen beneath.
    ui::View* hitTest(ui::Point p) override;

private:
    void initTabs();

    std::shared_ptr<RecordTab> fullRecTab_;
    Tab* selectedView_ = nullptr;   // one of the tabs this panel owns
    ui::Point originPos_;
    ui::ImageViewRef gradient_;
};

}  // namespace kvn
