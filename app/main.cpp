// The program entry: the application loop with KalvetrinAppDelegate as the
// application's delegate, shown in a desktop window.
#include <cstdio>

#include "platform/host/WindowHost.h"
#include "platform/ui/Application.h"
#include "ui/AppWiring.h"
#include "ui/KalvetrinAppDelegate.h"

int main() {
    kvn::host::WindowHost host;
    if (!host.open("Kalvetrin")) {
        std::fprintf(stderr, "kalvetrin: no display to open the window on\n");
        return 1;
    }
    auto delegate = std::make_shared<kvn::KalvetrinAppDelegate>();
    kvn::wireApplication(delegate);
    kvn::ui::Application::shared().setDelegate(delegate);
    return host.run();
}
