#pragma once
// A navigation controller: a stack of controllers under a 44-point bar with
// title and back button; push, pop, pop to root and setting the list, animated
// (a 0.35 s slide) or not. Appearance calls, in the platform's order:
// old willDisappear, new willAppear, [slide], old didDisappear, new didAppear.
// A pushed controller that hides the bottom bar hides the tab bar.
#include <vector>

#include "platform/ui/Bars.h"
#include "platform/ui/ViewController.h"

namespace kvn::ui {

class NavigationController : public ViewController {
public:
    explicit NavigationController(const ViewControllerRef& root = nullptr);
    ~NavigationController() override;

    void loadView() override;
    NavigationBar* navigationBar();
    void setNavigationBarHidden(bool hidden, bool animated = false);
    bool isNavigationBarHidden() const { return barHidden_; }

    const std::vector<ViewControllerRef>& viewControllers() const { return stack_; }
    ViewControllerRef topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    ViewControllerRef visibleViewController() const { return topViewController(); }

    void pushViewController(const ViewControllerRef& vc, bool animated);
    ViewControllerRef popViewController(bool animated);
    std::vector<ViewControllerRef> popToRootViewController(bool animated);
    std::vector<ViewControllerRef> popToViewController(const ViewController* vc, bool animated);
    void setViewControllers(const std::vector<ViewControllerRef>& list, bool animated);
    // A running slide, finished at once (a new push or pop does this too).
    void finishTransition();

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;

private:
    Rect contentFrame() const;
    void transition(const ViewControllerRef& from, const ViewControllerRef& to, bool animated, bool forward,
                    std::vector<ViewControllerRef> removed);
    void updateTabBar(const ViewControllerRef& top, bool animated);

    std::vector<ViewControllerRef> stack_;
    std::shared_ptr<NavigationBar> bar_;
    ViewRef container_;
    bool barHidden_ = false;
    bool onScreen_ = false;
    std::function<void()> pendingFinish_;
};

using NavigationControllerRef = std::shared_ptr<NavigationController>;

}  // namespace kvn::ui
