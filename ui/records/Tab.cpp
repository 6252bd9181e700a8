/*
 * Places a tab's picture in its panel and passes the handle's tap on to that panel, which opens or
 * closes; outside a panel the tap does nothing.
 */
#include "ui/records/Tab.h"

#include "skins/SkinImage.h"

namespace kvn {

Tab::Tab(int order, int restrictedSize)
    : ui::ImageView(skinImage("vkl_razv.png")), order_(order), restrictedSize_(restrictedSize) {
    ui::Rect f = frame();
    f.origin = ui::Point(0, 31);
    setFrame(f);
    setUserInteractionEnabled(true);
}

TabPanel* Tab::tabsView() const { return dynamic_cast<TabPanel*>(superview()); }

void Tab::tabAction() {
    if (TabPanel* panel = tabsView()) panel->setSelectedTab(this, true);
}

}  // namespace kvn
