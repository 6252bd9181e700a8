#pragma once
// Running the built program under a virtual X display, as a user meets it:
// starting processes with the signals a terminal leaves them, an Xvfb of
// its own, and synthetic pointer input sent to the program's window (found
// by its _NET_WM_PID). Shared by the process tests and the soak benchmark;
// header only, the user links X11.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kvn::test {

inline std::string readWholeFile(const std::string& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool commandWorks(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Starts a program (looked up in PATH) with stdin from /dev/null; stdoutFd,
// when given, becomes the child's fd 3; quiet sends its stderr to /dev/null.
// -1 when it cannot be started.
inline pid_t spawnProgram(const std::vector<std::string>& args, int stdoutFd = -1, bool quiet = false) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 3);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Signals as a user's terminal leaves them: a runner that ignores
    // SIGINT must not make the program ignore it too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// An X server whose display number it picked itself (-displayfd), so any
// number of them can run at once. name() is empty when it did not start.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        // Quiet: servers started at once try the same numbers first and say so.
        pid_ = spawnProgram({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                            fds[1], true);
        close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A connection of its own for one thread. Call XInitThreads first when
// several threads hold one each.
class XClient {
public:
    explicit XClient(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~XClient() {
        if (d_) XCloseDisplay(d_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool ok() const { return d_ != nullptr; }

    // The top-level window the process shows; 0 while it shows none.
    Window windowOf(pid_t pid) { return find(DefaultRootWindow(d_), (unsigned long)pid, true); }
    // Any shown window that names its process (for a program started
    // through a wrapper whose pid is not the program's); 0 when none.
    Window anyProgramWindow() { return find(DefaultRootWindow(d_), 0, false); }
    // The process a window names in _NET_WM_PID; 0 when it names none.
    pid_t pidOf(Window w) {
        unsigned long v = 0;
        return property(w, v) ? pid_t(v) : 0;
    }

    // A left click at a point of the window, as the pointer makes it.
    void click(Window w, int x, int y) {
        motion(w, x, y, 0);
        button(w, ButtonPress, x, y, 0);
        button(w, ButtonRelease, x, y, Button1Mask);
        XSync(d_, False);
    }

    // A press at (x0, y0), steps pointer moves with the button held, each
    // after stepMicros, and the release at (x1, y1): a finger's swipe.
    void drag(Window w, int x0, int y0, int x1, int y1, int steps = 12, useconds_t stepMicros = 16000) {
        motion(w, x0, y0, 0);
        button(w, ButtonPress, x0, y0, 0);
        XSync(d_, False);
        for (int i = 1; i <= steps; ++i) {
            usleep(stepMicros);
            motion(w, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, Button1Mask);
            XSync(d_, False);
        }
        button(w, ButtonRelease, x1, y1, Button1Mask);
        XSync(d_, False);
    }

    // What a window manager sends when the user closes the window.
    void closeWindow(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        XSync(d_, False);
    }

    std::optional<Rgb> pixel(Window w, int x, int y) {
        XImage* im = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!im) return std::nullopt;
        unsigned long p = XGetPixel(im, 0, 0);
        XDestroyImage(im);
        return Rgb{int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
    }

    // The window's pixels as a binary PPM file, to see what a failed run showed.
    bool saveSnapshot(Window w, const std::string& path) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d_, w, &a)) return false;
        XImage* im = XGetImage(d_, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!im) return false;
        std::ofstream f(path, std::ios::binary);
        f << "P6\n" << a.width << " " << a.height << "\n255\n";
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(im, x, y);
                const char rgb[3] = {char((p >> 16) & 0xff), char((p >> 8) & 0xff), char(p & 0xff)};
                f.write(rgb, 3);
            }
        XDestroyImage(im);
        return bool(f);
    }

private:
    void motion(Window w, int x, int y, unsigned state) {
        XEvent m{};
        m.xmotion.type = MotionNotify;
        m.xmotion.window = w;
        m.xmotion.root = DefaultRootWindow(d_);
        m.xmotion.x = x;
        m.xmotion.y = y;
        m.xmotion.state = state;
        m.xmotion.same_screen = True;
        XSendEvent(d_, w, True, PointerMotionMask, &m);
    }

    void button(Window w, int type, int x, int y, unsigned state) {
        XEvent b{};
        b.xbutton.type = type;
        b.xbutton.window = w;
        b.xbutton.root = DefaultRootWindow(d_);
        b.xbutton.x = x;
        b.xbutton.y = y;
        b.xbutton.button = Button1;
        b.xbutton.state = state;
        b.xbutton.same_screen = True;
        XSendEvent(d_, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &b);
    }

    bool property(Window w, unsigned long& value) {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* prop = nullptr;
        const Atom pidAtom = XInternAtom(d_, "_NET_WM_PID", False);
        if (XGetWindowProperty(d_, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &prop) != Success ||
            !prop)
            return false;
        value = n ? *reinterpret_cast<unsigned long*>(prop) : 0;
        XFree(prop);
        return n != 0;
    }

    Window find(Window w, unsigned long pid, bool matchPid) {
        unsigned long value = 0;
        if (property(w, value) && (!matchPid || value == pid)) {
            // The shown window: SDL keeps hidden windows of its own as well.
            XWindowAttributes a;
            if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) return w;
        }
        Window root, parent, *kids = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d_, w, &root, &parent, &kids, &count)) return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) found = find(kids[i], pid, matchPid);
        if (kids) XFree(kids);
        return found;
    }

    Display* d_;
};

}  // namespace kvn::test
