#include "platform/ui/TabBarController.h"

#include <cmath>

#include "platform/graphics/Text.h"
#include "platform/ui/NavigationController.h"

namespace kvn::ui {

namespace {
constexpr double kTabBarHeight = 49;

// The root view lays the content and the bar out when its height changes.
class TabRootView : public View {
public:
    TabBarController* owner = nullptr;  // the controller owns this view
    using View::View;
    // Laid out at once, so that an animated frame change moves the bar along.
    void setFrame(const Rect& f) override {
        View::setFrame(f);
        if (owner) owner->layoutContent();
    }
    void layoutSubviews() override {
        if (owner) owner->layoutContent();
    }
};
}  // namespace

// The bar: items side by side; the icons are alpha masks, bright when selected.
class TabBar : public View {
public:
    TabBarController* owner = nullptr;  // the controller owns this view
    explicit TabBar(const Rect& f) : View(f) {}

    void draw(gfx::Context& ctx, const Rect& b) override {
        ctx.fillRectWithGradient(Rect(b.x(), b.y(), b.width(), b.height() / 2), Color::rgb(62, 62, 66), Color::rgb(26, 26, 28));
        ctx.fillRect(Rect(b.x(), b.midY(), b.width(), b.height() / 2), Color::rgb(6, 6, 8));
        ctx.fillRect(Rect(b.x(), b.y(), b.width(), 1), Color::rgb(90, 90, 95));
        auto& vcs = owner->viewControllers();
        if (vcs.empty()) return;
        double w = b.width() / vcs.size();
        for (size_t i = 0; i < vcs.size(); ++i) {
            bool sel = (int)i == owner->selectedIndex();
            Rect cell(b.x() + i * w, b.y(), w, b.height());
            if (sel) {
                ctx.fillRoundedRect(cell.insetBy(2, 2), 4, Color::white(1, 0.12));
            }
            TabBarItem& item = TabBarController::itemFor(vcs[i].get());
            if (item.image) {
                double iw = std::min<double>(item.image->width(), 30), ih = std::min<double>(item.image->height(), 30);
                Rect dst(std::round(cell.midX() - iw / 2), cell.y() + 3 + std::round((30 - ih) / 2), iw, ih);
                if (sel) {
                    // Selected icons shine: a light-to-deep cyan fill through the icon's shape.
                    ctx.fillImageMaskGradient(item.image, dst, Color::rgb(160, 235, 255), Color::rgb(20, 140, 220));
                } else {
                    ctx.fillImageMask(item.image, dst, Color::rgb(146, 146, 150));
                }
            }
            gfx::TextStyle st;
            st.font = gfx::Font::boldSystem(11);
            st.color = sel ? Color::whiteColor() : Color::rgb(146, 146, 150);
            st.alignment = gfx::TextAlignment::Center;
            // A box exactly one line tall on whole points below the icon, so
            // that the capitals' tops are drawn crisp, not half a pixel off.
            double lh = std::ceil(gfx::text::lineHeight(st.font));
            gfx::text::draw(ctx, item.title, Rect(cell.x() + 1, cell.y() + b.height() - lh - 1.5, cell.width() - 2, lh), st);
        }
    }

    void touchesBegan(const Touch&) override {}
    void touchesEnded(const Touch& t) override {
        Point p = t.locationIn(this);
        auto& vcs = owner->viewControllers();
        if (vcs.empty() || !bounds().contains(p)) return;
        int i = (int)(p.x / (bounds().width() / vcs.size()));
        owner->tabTapped(i);
    }
};

TabBarItem& TabBarController::itemFor(ViewController* vc) {
    // A navigation controller shows its root screen's item, as the platform's does.
    TabBarItem& own = vc->tabBarItem();
    if (own.image || !own.title.empty()) return own;
    if (auto* nav = dynamic_cast<NavigationController*>(vc))
        if (!nav->viewControllers().empty()) return nav->viewControllers().front()->tabBarItem();
    return own;
}

TabBarController::TabBarController() = default;

TabBarController::~TabBarController() {
    for (auto& vc : vcs_) vc->setParent(nullptr);
}

void TabBarController::loadView() {
    auto v = std::make_shared<TabRootView>(Rect(0, 0, kScreenWidth, kScreenHeight - kStatusBarHeight));
    v->owner = this;
    v->setClipsToBounds(true);
    bar_ = std::make_shared<TabBar>(Rect(0, v->frame().height() - kTabBarHeight, kScreenWidth, kTabBarHeight));
    bar_->owner = this;
    v->addSubview(bar_);
    setView(v);
    if (auto s = selectedViewController()) v->insertSubview(s->view(), 0);
    layoutContent();
}

View* TabBarController::tabBarView() {
    view();
    return bar_.get();
}

Rect TabBarController::contentFrame() {
    double h = view()->frame().height();
    return Rect(0, 0, view()->frame().width(), tabBarHidden_ ? h : h - kTabBarHeight);
}

void TabBarController::layoutContent() {
    if (!bar_) return;
    ViewRef v = view();
    double h = v->frame().height();
    bar_->setFrame(Rect(0, h - kTabBarHeight, v->frame().width(), kTabBarHeight));
    bar_->setHidden(tabBarHidden_);
    if (auto s = selectedViewController()) s->view()->setFrame(contentFrame());
}

void TabBarController::setViewControllers(const std::vector<ViewControllerRef>& list) {
    for (auto& vc : vcs_) vc->setParent(nullptr);
    vcs_ = list;
    std::weak_ptr<ViewController> weak = weak_from_this();
    for (auto& vc : vcs_) {
        vc->setParent(this);
        itemFor(vc.get()).onChange = [weak] {
            if (auto self = weak.lock())
                if (self->isViewLoaded()) static_cast<TabBarController*>(self.get())->tabBarView()->setNeedsDisplay();
        };
    }
    int want = vcs_.empty() ? -1 : 0;
    selected_ = -1;
    if (want >= 0) setSelectedIndex(want);
    if (bar_) bar_->setNeedsDisplay();
}

ViewControllerRef TabBarController::selectedViewController() const {
    if (selected_ < 0 || selected_ >= (int)vcs_.size()) return nullptr;
    return vcs_[(size_t)selected_];
}

void TabBarController::setSelectedIndex(int i) {
    if (i < 0 || i >= (int)vcs_.size() || i == selected_) return;
    ViewControllerRef from = selectedViewController();
    ViewControllerRef to = vcs_[(size_t)i];
    bool loaded = isViewLoaded();
    if (loaded) to->view();
    if (onScreen_) {
        if (from) from->beginAppearance(false, false);
        to->beginAppearance(true, false);
    }
    selected_ = i;
    if (loaded) {
        if (from) from->view()->removeFromSuperview();
        ViewRef tv = to->view();
        tv->setAutoresizesFlexibleHeight(true);
        view()->insertSubview(tv, 0);
        // The pushed screen of the new tab decides whether the bar shows.
        bool hide = false;
        if (auto* nav = dynamic_cast<NavigationController*>(to.get()))
            for (auto& vc : nav->viewControllers())
                if (vc->hidesBottomBarWhenPushed()) hide = true;
        tabBarHidden_ = hide;
        layoutContent();
        bar_->setNeedsDisplay();
    }
    if (onScreen_) {
        if (from) from->endAppearance(false, false);
        to->endAppearance(true, false);
    }
}

void TabBarController::tabTapped(int index) {
    if (index < 0 || index >= (int)vcs_.size()) return;
    ViewControllerRef vc = vcs_[(size_t)index];
    if (delegate_ && !delegate_->shouldSelectViewController(this, vc.get())) return;
    setSelectedIndex(index);
    if (delegate_) delegate_->didSelectViewController(this, vc.get());
}

void TabBarController::setTabBarHidden(bool hidden, bool) {
    if (hidden == tabBarHidden_) return;
    tabBarHidden_ = hidden;
    if (isViewLoaded()) layoutContent();
}

void TabBarController::viewWillAppear(bool animated) {
    if (auto s = selectedViewController()) s->beginAppearance(true, animated);
}

void TabBarController::viewDidAppear(bool animated) {
    onScreen_ = true;
    if (auto s = selectedViewController()) s->endAppearance(true, animated);
}

void TabBarController::viewWillDisappear(bool animated) {
    if (auto s = selectedViewController()) s->beginAppearance(false, animated);
}

void TabBarController::viewDidDisappear(bool animated) {
    onScreen_ = false;
    if (auto s = selectedViewController()) s->endAppearance(false, animated);
}

void TabBarController::didReceiveMemoryWarning() {
    for (auto& vc : vcs_) vc->didReceiveMemoryWarning();
}

}  // namespace kvn::ui
