/*
 * Keeps a clear window above the status bar and hands each finished touch to the shared listening
 * screen, without looking at where the touch was lifted.
 */
#include "ui/shell/CustomWindow.h"

#include "platform/graphics/Image.h"
#include "ui/listen/ListenRadioViewController.h"

namespace kvn {

CustomWindow::CustomWindow(const ui::Rect&) : ui::Window(ui::Rect(0, 0, ui::kScreenWidth, ui::kStatusBarHeight)) {
    setWindowLevel(ui::kWindowLevelStatusBar + 1.0);
    setBackgroundColor(ui::Color::clear());
    setContents(Image::create(int(ui::kScreenWidth), int(ui::kStatusBarHeight)));
}

void CustomWindow::touchesEnded(const ui::Touch&) { ListenRadioViewController::instance()->runningStringTouchEnded(); }

}  // namespace kvn
