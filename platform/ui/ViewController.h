#pragma once
// View controllers: a lazily loaded view (loadView, viewDidLoad), title,
// navigation item, tab bar item, and will/did appear and disappear, which
// containers (navigation and tab bar controllers, Window::setRootViewController)
// call in the platform's order. Main loop only.
#include <memory>
#include <string>

#include "platform/ui/BarItems.h"
#include "platform/ui/View.h"

namespace kvn::ui {

class NavigationController;
class TabBarController;
class Window;

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The view, loaded on first use.
    ViewRef view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(const ViewRef& v) { view_ = v; }
    // Builds the view; the default is an empty view of the application frame's size.
    virtual void loadView();
    virtual void viewDidLoad() {}
    // A memory warning drops nothing by default.
    virtual void didReceiveMemoryWarning() {}

    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }

    std::string title() const { return title_; }
    virtual void setTitle(const std::string& t);
    std::shared_ptr<NavigationItem> navigationItem() { return navItem_; }
    TabBarItem& tabBarItem() { return tabItem_; }
    bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
    void setHidesBottomBarWhenPushed(bool h) { hidesBottomBar_ = h; }

    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;
    ViewController* parentViewController() const { return parent_; }

    // Containers set the parent (not owned: the parent owns its children).
    void setParent(ViewController* p) { parent_ = p; }
    // Whether the view is on screen as far as appearance calls go.
    bool isAppeared() const { return appeared_; }

    // Appearance calls with bookkeeping (containers use these).
    void beginAppearance(bool appearing, bool animated);
    void endAppearance(bool appearing, bool animated);

private:
    ViewRef view_;
    std::string title_;
    std::shared_ptr<NavigationItem> navItem_;
    TabBarItem tabItem_;
    bool hidesBottomBar_ = false;
    ViewController* parent_ = nullptr;
    bool appeared_ = false;
};

using ViewControllerRef = std::shared_ptr<ViewController>;

// Puts a controller's view into a window and gives it its appearance calls.
void setRootViewController(Window& window, const ViewControllerRef& vc);

// The table-view controller base: its view is a table whose data source and
// delegate are the controller; the selected row is cleared each time the
// list reappears, as the platform's does.
}  // namespace kvn::ui
