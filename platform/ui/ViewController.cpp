/*
 * Loads a controller's view on first request, finds its enclosing containers by walking up the
 * parent chain, and pairs the appearance calls. A container calls beginAppearance, changes the
 * view tree, then calls endAppearance, as setRootViewController does; isAppeared() changes in the
 * second step.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

namespace kvn::ui {

ViewController::ViewController() : navItem_(std::make_shared<NavigationItem>()) {}

ViewController::~ViewController() = default;

ViewRef ViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) view_ = std::make_shared<View>(Rect(0, 0, kScreenWidth, kScreenHeight - kStatusBarHeight));
        // view_ is set by now, so viewDidLoad may call view() without loading again. A loadView
        // override may not do so before it has set the view: that would recurse.
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() { view_ = std::make_shared<View>(Rect(0, 0, kScreenWidth, kScreenHeight - kStatusBarHeight)); }

void ViewController::setTitle(const std::string& t) {
    title_ = t;
    navItem_->setTitle(t);
    // A tab title chosen separately is kept: with "Home" on the tab, setting "Radio" changes only
    // the title and the navigation item.
    if (tabItem_.title.empty() || tabItem_.title == t) tabItem_.setTitle(t);
}

NavigationController* ViewController::navigationController() const {
    // The search starts at the parent, so a navigation controller does not find itself.
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* n = dynamic_cast<NavigationController*>(p)) return n;
    return nullptr;
}

TabBarController* ViewController::tabBarController() const {
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* t = dynamic_cast<TabBarController*>(p)) return t;
    return nullptr;
}

void ViewController::beginAppearance(bool appearing, bool animated) {
    if (appearing)
        viewWillAppear(animated);
    else
        viewWillDisappear(animated);
}

void ViewController::endAppearance(bool appearing, bool animated) {
    appeared_ = appearing;
    if (appearing)
        viewDidAppear(animated);
    else
        viewDidDisappear(animated);
}

void setRootViewController(Window& window, const ViewControllerRef& vc) {
    ViewRef v = vc->view();
    vc->beginAppearance(true, false);
    if (v->frame().isEmpty()) v->setFrame(window.bounds());
    window.addSubview(v);
    vc->endAppearance(true, false);
}

}  // namespace kvn::ui
