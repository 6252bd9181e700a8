#pragma once
// The smallest screen a toolkit test needs: the headless host, and one key
// window shown without the status bar so views sit at the window's origin.
#include <memory>

#include "platform/host/HeadlessHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace kvn::test {

struct HeadlessScreen {
    host::HeadlessHost host;
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>();
    HeadlessScreen() {
        ui::Application::shared().setStatusBarHidden(true);
        window->makeKeyAndVisible();
    }
};

}  // namespace kvn::test
