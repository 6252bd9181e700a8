/*
 * Keeps a stack of controllers in step with a navigation bar and shows the top one's view in a
 * container. Push, pop and setting the list share one path: load the view, finish a running slide,
 * change the stack and the bar items, update the tab bar, then hand the old and new top to
 * transition. The closing work of a transition is one closure, run at once or held in
 * pendingFinish_ until the slide ends or another change forces it. onScreen_ decides whether a
 * transition may slide and send appearance calls.
 */
#include "platform/ui/NavigationController.h"

#include "platform/ui/Animation.h"
#include "platform/ui/TabBarController.h"

namespace kvn::ui {

namespace {
constexpr double kBarHeight = 44;
constexpr double kSlideSeconds = 0.35;
}  // namespace

NavigationController::NavigationController(const ViewControllerRef& root) {
    if (root) {
        root->setParent(this);
        stack_.push_back(root);
    }
}

NavigationController::~NavigationController() {
    // Others may still hold these controllers, and their parent pointer must not outlive this
    // object.
    for (auto& vc : stack_) vc->setParent(nullptr);
}

void NavigationController::loadView() {
    auto v = std::make_shared<View>(Rect(0, 0, kScreenWidth, kScreenHeight - kStatusBarHeight));
    v->setClipsToBounds(true);
    bar_ = std::make_shared<NavigationBar>(Rect(0, 0, kScreenWidth, kBarHeight));
    container_ = std::make_shared<View>(Rect(0, kBarHeight, kScreenWidth, v->frame().height() - kBarHeight));
    container_->setAutoresizesFlexibleHeight(true);
    container_->setClipsToBounds(true);
    v->addSubview(container_);
    v->addSubview(bar_);
    std::vector<std::shared_ptr<NavigationItem>> items;
    // Controllers can be on the stack before the view is loaded, so the bar gets their items here.
    for (auto& vc : stack_) items.push_back(vc->navigationItem());
    bar_->setItems(items);
    // The back button takes the same path as a pop from code, which keeps the bar and the stack
    // equal.
    bar_->onBack = [this] { popViewController(true); };
    setView(v);
    if (auto top = topViewController()) {
        ViewRef tv = top->view();
        tv->setFrame(contentFrame());
        tv->setAutoresizesFlexibleHeight(true);
        container_->addSubview(tv);
    }
}

NavigationBar* NavigationController::navigationBar() {
    // Called for its effect: bar_ and container_ are null until loadView has run.
    view();
    return bar_.get();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool) {
    view();
    barHidden_ = hidden;
    bar_->setHidden(hidden);
    double top = hidden ? 0 : kBarHeight;
    // The container takes over the bar's space: in a view 460 high it is 416 high under the bar
    // and 460 without it.
    container_->setFrame(Rect(0, top, kScreenWidth, view()->frame().height() - top));
    if (auto t = topViewController()) t->view()->setFrame(contentFrame());
}

Rect NavigationController::contentFrame() const { return Rect(0, 0, container_->frame().width(), container_->frame().height()); }

void NavigationController::updateTabBar(const ViewControllerRef&, bool animated) {
    auto* tbc = tabBarController();
    if (!tbc) return;
    bool hide = false;
    // The whole stack counts, not just the top: a controller that hides the tab bar keeps it
    // hidden while others lie above it.
    for (auto& vc : stack_)
        if (vc->hidesBottomBarWhenPushed()) hide = true;
    // A stack in a tab that is not selected must not change the bar of the one on show.
    if (tbc->selectedViewController().get() == this) tbc->setTabBarHidden(hide, animated);
}

void NavigationController::finishTransition() {
    if (!pendingFinish_) return;
    // Emptied before the call, so that an appearance callback that pushes or pops comes back here
    // and finds nothing to run twice.
    auto f = std::move(pendingFinish_);
    pendingFinish_ = nullptr;
    f();
}

// Expects stack_ and the bar to be changed already. It sends the begin calls, places the new view,
// and leaves removing the old view, the end calls and letting go of removed controllers to finish.
void NavigationController::transition(const ViewControllerRef& from, const ViewControllerRef& to, bool animated,
                                      bool forward, std::vector<ViewControllerRef> removed) {
    if (!to) return;
    // Read once, so that the begin and end calls stay paired even if onScreen_ changes during the
    // slide.
    bool appear = onScreen_;
    bool slide = animated && appear && from && from != to;
    ViewRef tv = to->view();
    Rect content = contentFrame();
    if (appear && from != to) {
        if (from) from->beginAppearance(false, animated);
        to->beginAppearance(true, animated);
    }
    tv->setAutoresizesFlexibleHeight(true);
    // The start position must not be animated itself. In a container 320 wide a push starts the
    // new view at x 320 and moves the old one to -320; a pop does the reverse.
    Animation::withoutAnimation([&] { tv->setFrame(slide ? content.offsetBy(forward ? content.width() : -content.width(), 0) : content); });
    container_->addSubview(tv);
    // Holding from, to and removed by shared pointer keeps popped controllers alive until the
    // slide is over.
    auto finish = [this, from, to, animated, appear, content, removed] {
        if (from && from != to && from->isViewLoaded()) {
            from->view()->removeFromSuperview();
            Animation::withoutAnimation([&] { from->view()->setFrame(content); });
        }
        Animation::withoutAnimation([&] { to->view()->setFrame(content); });
        if (appear && from != to) {
            if (from) from->endAppearance(false, animated);
            to->endAppearance(true, animated);
        }
        // The end calls above can run code that pushes a removed controller again or gives it
        // another parent; such a controller keeps its parent.
        for (auto& r : removed)
            if (r->parentViewController() == this &&
                std::find(stack_.begin(), stack_.end(), r) == stack_.end())
                r->setParent(nullptr);
    };
    if (!slide) {
        finish();
        return;
    }
    pendingFinish_ = finish;
    // The slide may end after this controller is gone, so its callback holds a weak pointer.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto token = std::make_shared<int>(0);
    auto* tokenRaw = token.get();
    ViewRef fv = from->view();
    Animation::animate(
        kSlideSeconds,
        [&] {
            tv->setFrame(content);
            fv->setFrame(content.offsetBy(forward ? -content.width() : content.width(), 0));
        },
        [weak, token, tokenRaw](bool) {
            (void)tokenRaw;
            if (auto self = weak.lock()) static_cast<NavigationController*>(self.get())->finishTransition();
        },
        0, AnimationCurve::EaseInOut);
}

void NavigationController::pushViewController(const ViewControllerRef& vc, bool animated) {
    if (!vc) return;
    view();
    // Must come before the stack is read: the running slide's end calls go out before the next
    // begin calls.
    finishTransition();
    if (std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;  // already on the stack
    ViewControllerRef from = topViewController();
    vc->setParent(this);
    stack_.push_back(vc);
    bar_->pushItem(vc->navigationItem());
    updateTabBar(vc, animated);
    transition(from, vc, animated, true, {});
}

ViewControllerRef NavigationController::popViewController(bool animated) {
    view();
    finishTransition();
    // The root stays: with one controller or none there is nothing to pop.
    if (stack_.size() <= 1) return nullptr;
    ViewControllerRef popped = stack_.back();
    stack_.pop_back();
    bar_->popItem();
    ViewControllerRef to = topViewController();
    updateTabBar(to, animated);
    transition(popped, to, animated, false, {popped});
    return popped;
}

std::vector<ViewControllerRef> NavigationController::popToViewController(const ViewController* target, bool animated) {
    view();
    finishTransition();
    auto it = std::find_if(stack_.begin(), stack_.end(), [target](const ViewControllerRef& v) { return v.get() == target; });
    // An unknown target, or one already on top, changes nothing.
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    // With A, B, C, D on the stack and B as target, C and D are removed and the slide goes from D
    // to B. C gets no appearance calls, as it was not showing.
    std::vector<ViewControllerRef> removed(it + 1, stack_.end());
    ViewControllerRef from = stack_.back();
    stack_.erase(it + 1, stack_.end());
    std::vector<std::shared_ptr<NavigationItem>> items;
    for (auto& vc : stack_) items.push_back(vc->navigationItem());
    bar_->setItems(items);
    ViewControllerRef to = topViewController();
    updateTabBar(to, animated);
    transition(from, to, animated, false, removed);
    return removed;
}

std::vector<ViewControllerRef> NavigationController::popToRootViewController(bool animated) {
    // front() needs a stack that is not empty.
    if (stack_.empty()) return {};
    return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(const std::vector<ViewControllerRef>& list, bool animated) {
    view();
    finishTransition();
    ViewControllerRef from = topViewController();
    std::vector<ViewControllerRef> removed;
    // Controllers found in both lists stay attached; the others are let go once the change is
    // done.
    for (auto& vc : stack_)
        if (std::find(list.begin(), list.end(), vc) == list.end()) removed.push_back(vc);
    stack_ = list;
    std::vector<std::shared_ptr<NavigationItem>> items;
    for (auto& vc : stack_) {
        vc->setParent(this);
        items.push_back(vc->navigationItem());
    }
    bar_->setItems(items);
    ViewControllerRef to = topViewController();
    updateTabBar(to, animated);
    // With the same top there is nothing to slide, so the removed ones lose their parent at once.
    if (from != to)
        transition(from, to, animated, true, removed);
    else
        for (auto& r : removed) r->setParent(nullptr);
}

void NavigationController::viewWillAppear(bool animated) {
    if (auto t = topViewController()) t->beginAppearance(true, animated);
}

void NavigationController::viewDidAppear(bool animated) {
    // From here on changes can slide and send appearance calls; before it views are swapped
    // directly.
    onScreen_ = true;
    if (auto t = topViewController()) t->endAppearance(true, animated);
}

void NavigationController::viewWillDisappear(bool animated) {
    // Ends a running slide first, so that the new top gets its did-appear call before the
    // will-disappear call below.
    finishTransition();
    if (auto t = topViewController()) t->beginAppearance(false, animated);
}

void NavigationController::viewDidDisappear(bool animated) {
    onScreen_ = false;
    if (auto t = topViewController()) t->endAppearance(false, animated);
}

void NavigationController::didReceiveMemoryWarning() {
    for (auto& vc : stack_) vc->didReceiveMemoryWarning();
}

}  // namespace kvn::ui
