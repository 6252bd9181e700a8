#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

extern char** environ;

namespace kvn::xsession {

namespace {
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

void sendMotion(Display* d, Window w, int x, int y, unsigned state) {
    XEvent m{};
    m.xmotion.type = MotionNotify;
    m.xmotion.window = w;
    m.xmotion.root = DefaultRootWindow(d);
    m.xmotion.x = x;
    m.xmotion.y = y;
    m.xmotion.state = state;
    m.xmotion.same_screen = True;
    XSendEvent(d, w, True, PointerMotionMask, &m);
}

void sendButton(Display* d, Window w, int type, int x, int y, unsigned state) {
    XEvent b{};
    b.xbutton.type = type;
    b.xbutton.window = w;
    b.xbutton.root = DefaultRootWindow(d);
    b.xbutton.x = x;
    b.xbutton.y = y;
    b.xbutton.button = Button1;
    b.xbutton.state = state;
    b.xbutton.same_screen = True;
    XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &b);
}

// The _NET_WM_PID a window names, if any.
std::optional<unsigned long> namedPid(Display* d, Window w, Atom pidAtom) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* prop = nullptr;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &prop) != Success ||
        !prop)
        return std::nullopt;
    const unsigned long value = n ? *reinterpret_cast<unsigned long*>(prop) : 0;
    XFree(prop);
    if (!n) return std::nullopt;
    return value;
}
}  // namespace

void prepareXlib() {
    XInitThreads();
    XSetErrorHandler(ignoreXErrors);
}

pid_t spawn(const std::vector<std::string>& args, int stdoutFd, bool quiet, const std::vector<std::string>* env) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 3);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env ? *env : std::vector<std::string>{};
    std::vector<char*> envp;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Signals as a user's terminal leaves them: a caller that ignores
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
    if (posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), env ? envp.data() : environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

VirtualDisplay::VirtualDisplay(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // Quiet: servers started at once try the same numbers first and say so.
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, fds[1], true);
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

XClient::XClient(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}

XClient::~XClient() {
    if (d_) XCloseDisplay(d_);
}

WindowId XClient::windowOf(pid_t pid) {
    return find(DefaultRootWindow(d_), (unsigned long)pid, false, XInternAtom(d_, "_NET_WM_PID", False));
}

WindowId XClient::anyProgramWindow() {
    return find(DefaultRootWindow(d_), 0, true, XInternAtom(d_, "_NET_WM_PID", False));
}

pid_t XClient::pidOf(WindowId w) {
    auto pid = namedPid(d_, w, XInternAtom(d_, "_NET_WM_PID", False));
    return pid ? pid_t(*pid) : 0;
}

void XClient::click(WindowId w, int x, int y) {
    sendMotion(d_, w, x, y, 0);
    sendButton(d_, w, ButtonPress, x, y, 0);
    sendButton(d_, w, ButtonRelease, x, y, Button1Mask);
    XSync(d_, False);
}

void XClient::drag(WindowId w, int x0, int y0, int x1, int y1, int steps, unsigned stepMicros) {
    sendMotion(d_, w, x0, y0, 0);
    sendButton(d_, w, ButtonPress, x0, y0, 0);
    XSync(d_, False);
    for (int i = 1; i <= steps; ++i) {
        usleep(stepMicros);
        sendMotion(d_, w, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, Button1Mask);
        XSync(d_, False);
    }
    sendButton(d_, w, ButtonRelease, x1, y1, Button1Mask);
    XSync(d_, False);
}

void XClient::closeWindow(WindowId w) {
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

std::optional<Rgb> XClient::pixel(WindowId w, int x, int y) {
    XImage* im = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!im) return std::nullopt;
    unsigned long p = XGetPixel(im, 0, 0);
    XDestroyImage(im);
    return Rgb{int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

std::optional<Pixels> XClient::pixels(WindowId w, int width, int height) {
    XImage* im = XGetImage(d_, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!im) return std::nullopt;
    Pixels out;
    out.width = width;
    out.height = height;
    out.rgb.reserve(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long p = XGetPixel(im, x, y);
            out.rgb.push_back(Rgb{int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)});
        }
    XDestroyImage(im);
    return out;
}

bool XClient::saveSnapshot(WindowId w, const std::string& path) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, w, &a)) return false;
    auto px = pixels(w, a.width, a.height);
    if (!px) return false;
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << px->width << " " << px->height << "\n255\n";
    for (const Rgb& p : px->rgb) {
        const char rgb[3] = {char(p.r), char(p.g), char(p.b)};
        f.write(rgb, 3);
    }
    return bool(f);
}

std::string XClient::describe(WindowId w) {
    char id[32];
    std::snprintf(id, sizeof id, "window 0x%lx", w);
    if (!w) return std::string(id) + " (none found)";
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, w, &a)) return std::string(id) + " (gone)";
    return std::string(id) + (a.map_state == IsViewable ? " (viewable)" : " (exists, not viewable)");
}

WindowId ProgramWindow::current() {
    if (!window_) window_ = x_->windowOf(pid_);
    return window_;
}

WindowId ProgramWindow::relook() {
    if (WindowId w = x_->windowOf(pid_)) window_ = w;
    return window_;
}

std::optional<Rgb> ProgramWindow::pixel(int x, int y) {
    const WindowId was = current();
    if (!was) return std::nullopt;
    if (auto p = x_->pixel(was, x, y)) return p;
    if (relook() == was) return std::nullopt;
    return x_->pixel(window_, x, y);
}

void ProgramWindow::click(int x, int y) {
    if (relookIfGone()) x_->click(window_, x, y);
}

void ProgramWindow::drag(int x0, int y0, int x1, int y1, int steps, unsigned stepMicros) {
    if (relookIfGone()) x_->drag(window_, x0, y0, x1, y1, steps, stepMicros);
}

void ProgramWindow::close() {
    if (relookIfGone()) x_->closeWindow(window_);
}

bool ProgramWindow::saveSnapshot(const std::string& path) {
    return relookIfGone() && x_->saveSnapshot(window_, path);
}

bool ProgramWindow::relookIfGone() {
    XWindowAttributes a;
    if (!current() || !XGetWindowAttributes(x_->display(), window_, &a) || a.map_state != IsViewable) relook();
    return window_ != 0;
}

WindowWatch::WindowWatch(const std::string& display) : x_(display) {
    if (!x_.ok()) return;
    XSelectInput(x_.display(), DefaultRootWindow(x_.display()), SubstructureNotifyMask);
    XSync(x_.display(), False);
}

std::vector<WindowWatch::Event> WindowWatch::take() {
    std::vector<Event> out;
    if (!x_.ok()) return out;
    Display* d = x_.display();
    XSync(d, False);
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
        case CreateNotify: out.push_back({Kind::Created, e.xcreatewindow.window, e.xcreatewindow.width, e.xcreatewindow.height}); break;
        case MapNotify: out.push_back({Kind::Mapped, e.xmap.window}); break;
        case UnmapNotify: out.push_back({Kind::Unmapped, e.xunmap.window}); break;
        case DestroyNotify: out.push_back({Kind::Destroyed, e.xdestroywindow.window}); break;
        default: break;
        }
    }
    return out;
}

const char* WindowWatch::name(Kind k) {
    switch (k) {
    case Kind::Created: return "created";
    case Kind::Mapped: return "mapped";
    case Kind::Unmapped: return "unmapped";
    case Kind::Destroyed: return "destroyed";
    }
    return "?";
}

WindowId XClient::find(WindowId w, unsigned long pid, bool anyPid, unsigned long pidAtom) {
    if (auto named = namedPid(d_, w, pidAtom); named && (anyPid || *named == pid)) {
        // The shown window: SDL keeps hidden windows of its own as well.
        XWindowAttributes a;
        if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d_, w, &root, &parent, &kids, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = find(kids[i], pid, anyPid, pidAtom);
    if (kids) XFree(kids);
    return found;
}

std::optional<double> XClient::ping(WindowId w, double timeoutSeconds) {
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    // The answer is sent to the root window for the clients that select
    // substructure events there (SDL sends it with SubstructureNotifyMask and
    // SubstructureRedirectMask; the redirect belongs to a window manager).
    const Window root = DefaultRootWindow(d_);
    XSelectInput(d_, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(d_, "WM_PROTOCOLS", False);
    const Atom pingAtom = XInternAtom(d_, "_NET_WM_PING", False);
    // Told apart from earlier pings' late answers by the time field: the
    // microsecond it was sent (30 bits: the wire carries 32-bit values).
    const double start = now();
    const long stamp = long((long long)(start * 1e6) & 0x3fffffff);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(pingAtom);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = long(w);
    XSendEvent(d_, w, False, NoEventMask, &e);
    XFlush(d_);
    for (;;) {
        while (XPending(d_)) {
            XEvent a;
            XNextEvent(d_, &a);
            if (a.type == ClientMessage && a.xclient.message_type == protocols && a.xclient.format == 32 &&
                a.xclient.data.l[0] == long(pingAtom) && a.xclient.data.l[1] == stamp &&
                WindowId(a.xclient.data.l[2]) == w)
                return now() - start;
        }
        const double left = start + timeoutSeconds - now();
        if (left <= 0) return std::nullopt;
        const int fd = ConnectionNumber(d_);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval tv{};
        tv.tv_sec = long(left);
        tv.tv_usec = long((left - double(tv.tv_sec)) * 1e6);
        select(fd + 1, &readable, nullptr, nullptr, &tv);
    }
}

}  // namespace kvn::xsession
