#include "ui/records/Tab.h"

#include "skins/SkinImage.h"
#include "ui/records/TabsView.h"

namespace kvn {

Tab::Tab(int order, int restrictedSize)
    : ui::ImageView(skinImage("vkl_razv.png")), order_(order), restrictedSize_(restrictedSize) {
    ui::Rect f = frame();
    f.origin = ui::Point(0, 31);
    setFrame(f);
    setUserInteractionEnabled(true);
}

TabsView* Tab::tabsView() const { return dynamic_cast<TabsView*>(superview()); }

void Tab::tabAction() {
    if (TabsView* panel = tabsView()) panel->setSelectedTab(this, true);
}

}  // namespace kvn
