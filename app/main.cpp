// The program entry: the application loop with KalvetrinAppDelegate as the
// application's delegate, shown in a desktop window. The window opens before
// anything else happens, so a run without a display leaves no files behind.
#include <cstdio>

#include "app/AppWiring.h"
#include "app/MediaControlsFeed.h"
#include "app/StartupWarmup.h"
#include "platform/foundation/RunLoop.h"
#include "platform/host/LowMemoryMonitor.h"
#include "platform/host/MprisPlayer.h"
#include "platform/host/WindowHost.h"
#include "platform/ui/Application.h"
#include "ui/shell/KalvetrinAppDelegate.h"

int main() {
    // Set-up work the launch needs, done meanwhile on threads of its own.
    kvn::StartupWarmup warmup;
    kvn::host::WindowHost host;
    if (!host.open("Kalvetrin")) {
        if (host.noDisplay())
            std::fprintf(stderr,
                         "kalvetrin: a display is needed to show the window (%s); "
                         "`bash scripts/run.sh` runs the application under Xvfb when there is none\n",
                         host.error().c_str());
        else
            std::fprintf(stderr, "kalvetrin: the window cannot be opened: %s\n", host.error().c_str());
        return 1;
    }
    auto delegate = std::make_shared<kvn::KalvetrinAppDelegate>();
    kvn::wireApplication(delegate);
    kvn::ui::Application::shared().setDelegate(delegate);
    // The desktop's low-memory warnings, where it runs a monitor; silent where not.
    kvn::host::LowMemoryMonitor memoryMonitor([] { kvn::ui::Application::shared().receiveMemoryWarning(); });
    warmup.textReady();
    // The desktop's media controls, offered while the window is minimised.
    kvn::host::MprisPlayer mediaControls("kalvetrin", "Kalvetrin");
    kvn::MediaControlsFeed feed(mediaControls);
    // Runs once the launch (the first thing the host's run does) is over.
    kvn::RunLoop::main().post([&warmup] { warmup.launchDone(); });
    const int status = host.run();
    // The bus threads post into the main loop, whose wake-up goes to the
    // window host: they are joined while the host is still there.
    mediaControls.stop();
    memoryMonitor.stop();
    // Every thread joined and every object of ours released here, on the
    // main thread, before the window host and the statics go.
    kvn::shutdownApplication(std::move(delegate), status);
    return status;
}
