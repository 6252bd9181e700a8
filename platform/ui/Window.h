#pragma once
// Top-level views ordered by level: the main window (the 320x480 application
// frame), windows over the status bar, alerts on top. A window is shown while
// it is registered with the Application (makeKeyAndVisible / makeVisible) and
// not hidden.
#include "platform/ui/View.h"

namespace kvn::ui {

constexpr double kWindowLevelNormal = 0;
constexpr double kWindowLevelStatusBar = 1000;
constexpr double kWindowLevelAlert = 2000;

class Window : public View {
public:
    explicit Window(const Rect& frame = Rect(0, 0, kScreenWidth, kScreenHeight));
    ~Window() override;

    double windowLevel() const { return level_; }
    void setWindowLevel(double l);
    // Shows the window and makes it the key window (receives typing).
    void makeKeyAndVisible();
    void makeVisible();
    // Takes the window off the screen.
    void close();
    bool isKeyWindow() const;
    bool isShown() const { return shown_; }

private:
    friend class Application;
    double level_ = kWindowLevelNormal;
    bool shown_ = false;
};

using WindowRef = std::shared_ptr<Window>;

}  // namespace kvn::ui
