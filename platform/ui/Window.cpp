/*
 * Hands showing, closing and key state to the Application's window registry.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Application.h"

namespace kvn::ui {

Window::Window(const Rect& frame) : View(frame) {}

Window::~Window() = default;

void Window::setWindowLevel(double l) {
    if (l == level_) return;
    level_ = l;
    // Registering again tells the Application the new level, and passing isKeyWindow() keeps the
    // key state as it is. A window not shown just stores the level.
    if (shown_) {
        auto self = std::static_pointer_cast<Window>(shared_from_this());
        Application::shared().registerWindow(self, isKeyWindow());
    }
}

void Window::makeKeyAndVisible() {
    // shared_from_this needs a window already owned by a shared_ptr.
    Application::shared().registerWindow(std::static_pointer_cast<Window>(shared_from_this()), true);
}

void Window::makeVisible() {
    Application::shared().registerWindow(std::static_pointer_cast<Window>(shared_from_this()), false);
}

void Window::close() { Application::shared().unregisterWindow(this); }

bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

}  // namespace kvn::ui
