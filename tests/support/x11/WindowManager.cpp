/*
 * Starts openbox through a shell, then polls the root window every 20 ms until a window manager
 * announces itself or time runs out. The XClient must already be connected.
 */
#include "WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

namespace kvn::xsession {

namespace {
// A window manager names its check window on the root window.
bool manages(XClient& x) {
    Display* d = x.display();
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A missing property also returns Success, with no items, hence the count.
    const bool set = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                        &after, &data) == Success &&
                     count == 1;
    if (data) XFree(data);
    return set;
}
}  // namespace

WindowManager::WindowManager(const std::string& display, XClient& x, const std::string& home, double seconds) {
    // Replaces the caller's environment, so PATH must be here for sh to find openbox.
    const std::vector<std::string> env{"PATH=/usr/bin:/bin", "DISPLAY=" + display, "HOME=" + home};
    // Quiet: it talks of the menus it does not find.
    pid_ = spawn({"sh", "-c", "exec openbox --sm-disable >/dev/null"}, -1, true, &env);
    if (pid_ <= 0) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Looks before testing the deadline, so even zero seconds gets one check.
    while (!(ok_ = manages(x))) {
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

WindowManager::~WindowManager() {
    if (pid_ <= 0) return;
    // The shell's exec kept its pid, so the signal reaches openbox itself.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace kvn::xsession
