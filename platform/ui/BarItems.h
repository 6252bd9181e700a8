#pragma once
// Bar button items, navigation items and tab bar items: plain data that bars
// draw. Changing an item redraws the bar that shows it.
#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace kvn::ui {

enum class BarButtonStyle { Plain, Bordered, Done };
enum class BarButtonSystemItem { None, FlexibleSpace, FixedSpace, Play, Pause, Rewind, FastForward, Edit, Done, Add, Cancel };

class BarButtonItem {
public:
    BarButtonItem() = default;
    static std::shared_ptr<BarButtonItem> withTitle(const std::string& title, BarButtonStyle style, std::function<void()> action);
    static std::shared_ptr<BarButtonItem> withImage(const ImageRef& image, BarButtonStyle style, std::function<void()> action);
    static std::shared_ptr<BarButtonItem> system(BarButtonSystemItem item, std::function<void()> action);
    static std::shared_ptr<BarButtonItem> withCustomView(const ViewRef& view);

    std::string title;
    ImageRef image;
    BarButtonStyle style = BarButtonStyle::Plain;
    BarButtonSystemItem systemItem = BarButtonSystemItem::None;
    ViewRef customView;
    double width = 0;  // fixed spaces and fixed-width buttons
    bool enabled = true;
    int tag = 0;
    std::function<void()> action;

    void setEnabled(bool e) { enabled = e; changed(); }
    void setTitle(const std::string& t) { title = t; changed(); }
    void setImage(const ImageRef& i) { image = i; changed(); }
    // Runs the action (bars call it on touch up inside; tests may call it).
    void press() { if (enabled && action) action(); }
    // The bar showing the item listens here.
    std::function<void()> onChange;
    void changed() { if (onChange) onChange(); }
};
using BarButtonItemRef = std::shared_ptr<BarButtonItem>;

class NavigationItem {
public:
    std::string title() const { return title_; }
    void setTitle(const std::string& t) { title_ = t; changed(); }
    ViewRef titleView() const { return titleView_; }
    void setTitleView(const ViewRef& v) { titleView_ = v; changed(); }
    BarButtonItemRef leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(const BarButtonItemRef& b) { left_ = b; changed(); }
    BarButtonItemRef rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(const BarButtonItemRef& b) { right_ = b; changed(); }
    // The back button shown above the next screen (its title by default).
    BarButtonItemRef backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(const BarButtonItemRef& b) { back_ = b; changed(); }
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool h) { hidesBack_ = h; changed(); }
    std::string prompt;

    std::function<void()> onChange;
    void changed() { if (onChange) onChange(); }

private:
    std::string title_;
    ViewRef titleView_;
    BarButtonItemRef left_, right_, back_;
    bool hidesBack_ = false;
};

class TabBarItem {
public:
    std::string title;
    ImageRef image;
    std::string badgeValue;
    int tag = 0;
    std::function<void()> onChange;
    void setTitle(const std::string& t) { title = t; if (onChange) onChange(); }
    void setImage(const ImageRef& i) { image = i; if (onChange) onChange(); }
    void setBadgeValue(const std::string& b) { badgeValue = b; if (onChange) onChange(); }
};

}  // namespace kvn::ui
