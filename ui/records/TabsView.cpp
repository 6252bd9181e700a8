/*
 * Moves the recordings panel between closed, open and full screen by changing its frame's y, and
 * fades the shade along with opening and closing. setSelectedTab picks the direction from the
 * tab's own selected flag; selectedView_ then names the tab that the full-screen moves act on. On
 * closing, both stay set until the slide has ended, when slideTabViewDownEnded clears them.
 */
#include "ui/records/TabsView.h"

#include "platform/ui/Animation.h"
#include "skins/SkinImage.h"
#include "ui/records/RecordTab.h"

namespace kvn {

TabsView::TabsView(ui::Point position) : ui::View(ui::Rect(position.x, position.y, 320, 800)), originPos_(position) {
    ImageRef shade = skinImage("vkl_razv_gradient.png");
    gradient_ = std::make_shared<ui::ImageView>(
        ui::Rect(0, position.y - 32, shade ? shade->width() : 320, shade ? shade->height() : 0));
    gradient_->setImage(shade);
    gradient_->setAlpha(0);
    gradient_->setUserInteractionEnabled(false);
    initTabs();
}

TabsView::~TabsView() = default;

void TabsView::initTabs() {
    fullRecTab_ = std::make_shared<RecordTab>();
    addSubview(fullRecTab_);
    addSubview(fullRecTab_->tabButton());
}

RecordTab* TabsView::selectedRecordTab() const { return dynamic_cast<RecordTab*>(selectedView_); }

ui::View* TabsView::hitTest(ui::Point p) {
    ui::View* hit = ui::View::hitTest(p);
    return hit == this ? nullptr : hit;
}

void TabsView::setSelectedTab(Tab* tab, bool animated) {
    if (!tab) return;
    if (tab->selected()) {
        deselectTab(tab, true);
    } else {
        selectTab(tab, true, animated);
        selectedView_ = tab;
    }
}

void TabsView::selectTab(Tab* tab, bool slide, bool animated) {
    bringSubviewToFront(tab);
    if (tab->tabButton()) bringSubviewToFront(tab->tabButton().get());
    // Until the screen has added the shade it has no superview, and there is nothing to reorder.
    if (ui::View* screen = gradient_->superview()) screen->bringSubviewToFront(gradient_.get());
    tab->setSelected(true);
    if (!slide) return;
    auto rise = [this, tab] {
        ui::Rect f = frame();
        // Counted from originPos_, not from the current frame, so repeated calls do not add up:
        // from y 400 a size of 250 gives 150.
        f.origin.y = originPos_.y - tab->restrictedSize();
        setFrame(f);
        gradient_->setAlpha(1.0);
    };
    if (animated)
        ui::Animation::animate(kSlideDuration, rise);
    else
        ui::Animation::withoutAnimation(rise);
}

void TabsView::deselectTab(Tab*, bool slide) {
    if (!slide) return;
    // The panel may be gone when the slide ends, so the completion holds it weakly.
    std::weak_ptr<ui::View> weak = shared_from_this();
    ui::Animation::animate(
        kSlideDuration,
        [this] {
            ui::Rect f = frame();
            f.origin.y = originPos_.y;
            setFrame(f);
            gradient_->setAlpha(0);
        },
        [weak](bool) {
            if (auto me = weak.lock()) static_cast<TabsView*>(me.get())->slideTabViewDownEnded();
        });
}

void TabsView::slideTabViewDownEnded() {
    // A second close during the slide starts another animation; the later completion finds the tab
    // already cleared and stops here.
    if (!selectedView_) return;
    Tab* tab = selectedView_;
    tab->setSelected(false);
    selectedView_ = nullptr;
}

void TabsView::makeCurrentTabFullscreen(bool animated) {
    if (!selectedView_) return;
    auto grow = [this] {
        selectedView_->setFullscreen(true);
        ui::Rect f = frame();
        // The recordings tab's difference of 50 puts the panel at y -80.
        f.origin.y = -30 - selectedView_->fullscreenYdiff();
        setFrame(f);
    };
    if (animated)
        ui::Animation::animate(kFullscreenDuration, grow);
    else
        ui::Animation::withoutAnimation(grow);
}

void TabsView::makeCurrentTabNormal() {
    if (!selectedView_) return;
    // The completion uses this copy because selectedView_ may be null by then.
    Tab* tab = selectedView_;
    std::weak_ptr<ui::View> weak = shared_from_this();
    ui::Animation::animate(
        kFullscreenDuration,
        [this, tab] {
            tab->setFullscreen(false);
            ui::Rect f = frame();
            f.origin.y = originPos_.y - tab->restrictedSize();
            setFrame(f);
        },
        [weak, tab](bool) {
            auto me = weak.lock();
            if (!me) return;
            // The tab belongs to the panel, so it lives as long as `me`.
            tab->fullscreenAnimationDone();
        });
}

}  // namespace kvn
