#pragma once
// What the listening screen needs of the application around it: the
// application window, which holds the now-playing strip and the recordings
// panel's full-screen header; the tab bar controller, whose tabs the screen
// flips to and navigates for the way back to the playing station; and the
// launch's splash, which the recordings panel's connect button shows again.
// The application's delegate implements it and registers itself when it
// launches; with none registered (a screen tested without the application)
// the strip stays off any window and the flips do nothing. Main loop only.

namespace kvn {

namespace ui {
class TabBarController;
class Window;
}  // namespace ui

class ListenScreenShell {
public:
    virtual ~ListenScreenShell() = default;
    virtual ui::Window* applicationWindow() = 0;
    virtual ui::TabBarController* tabs() = 0;
    virtual void showSplash() = 0;
};

}  // namespace kvn
