#pragma once
// A tab bar controller: four (or any number of) controllers behind a 49-point
// tab bar at the bottom. Switching tabs gives the old tab willDisappear, the
// new willAppear, then didDisappear and didAppear. The tab bar hides while a
// pushed controller asks for it.
#include <vector>

#include "platform/ui/ViewController.h"

namespace kvn::ui {

class TabBarController;

// Must outlive the controller or clear itself.
class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool shouldSelectViewController(TabBarController*, ViewController*) { return true; }
    virtual void didSelectViewController(TabBarController*, ViewController*) {}
};

class TabBar;

class TabBarController : public ViewController {
public:
    TabBarController();
    ~TabBarController() override;

    void loadView() override;
    void setViewControllers(const std::vector<ViewControllerRef>& list);
    const std::vector<ViewControllerRef>& viewControllers() const { return vcs_; }
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int i);
    ViewControllerRef selectedViewController() const;
    void setDelegate(TabBarControllerDelegate* d) { delegate_ = d; }
    TabBarControllerDelegate* delegate() const { return delegate_; }
    // A tap on a tab (asks the delegate, then selects and reports).
    void tabTapped(int index);

    bool isTabBarHidden() const { return tabBarHidden_; }
    void setTabBarHidden(bool hidden, bool animated = false);
    View* tabBarView();
    // The content area above the tab bar (or the whole view when hidden).
    Rect contentFrame();

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;

    void layoutContent();
    // The item a tab shows (a navigation controller's root screen's).
    static TabBarItem& itemFor(ViewController* vc);

private:
    std::vector<ViewControllerRef> vcs_;
    int selected_ = -1;
    TabBarControllerDelegate* delegate_ = nullptr;  // not owned
    std::shared_ptr<TabBar> bar_;
    bool tabBarHidden_ = false;
    bool onScreen_ = false;
};

using TabBarControllerRef = std::shared_ptr<TabBarController>;

}  // namespace kvn::ui
