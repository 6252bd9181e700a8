#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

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

namespace {
// spawn(), with the child's stdin from inFd and its stderr going to errFd
// when those are >= 0.
pid_t spawnWith(const std::vector<std::string>& args, int stdoutFd, bool quiet, int inFd, int errFd,
                const std::vector<std::string>* env) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (inFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    else if (quiet)
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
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

constexpr int kFirstNumber = VirtualDisplay::kFirstNumber;
constexpr int kNumbers = VirtualDisplay::kNumbers;
// Servers that could not listen on their claimed number before a display
// gives up.
constexpr int kMaxRefusals = 16;

std::string lockPath(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }

// Where this project's displays check, reclaim and make their claims, one
// at a time: under an flock on this file.
constexpr const char* kClaimsLock = "/tmp/.kvn-xlock-claims";

// The pid number n's lock names, read as the X servers write it: the pid as
// text right-aligned in ten characters, then a newline. None when there is
// no lock or it holds anything else (a lock being written, another format).
std::optional<pid_t> lockOwner(int n) {
    const int fd = open(lockPath(n).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[12];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got != 11 || text[10] != '\n') return std::nullopt;
    int i = 0;
    while (i < 10 && text[i] == ' ') ++i;
    if (i == 10) return std::nullopt;
    long long pid = 0;
    for (; i < 10; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        pid = pid * 10 + (text[i] - '0');
    }
    if (pid <= 0 || pid > INT_MAX) return std::nullopt;
    return pid_t(pid);
}

enum class Claim { Ours, Taken, Failed };

// claim() with the claims' flock held.
Claim claimHeld(int n, pid_t pid, std::string& error) {
    struct stat st;
    const std::string s = std::to_string(n);
    // A lock naming a process that no longer exists was left by a server
    // that did not end in order (killed, or its caller was): the number is
    // free again, and so is its socket path, which the server replaces.
    // EPERM from kill() is a live process too.
    bool reclaimed = false;
    if (lstat(lockPath(n).c_str(), &st) == 0) {
        const auto owner = lockOwner(n);
        if (!owner || kill(*owner, 0) == 0 || errno != ESRCH) return Claim::Taken;
        if (unlink(lockPath(n).c_str()) != 0 && errno != ENOENT) return Claim::Taken;
        reclaimed = true;
    }
    // A server claiming the number right now, or one that keeps no lock.
    if (lstat(("/tmp/.tX" + s + "-lock").c_str(), &st) == 0 ||
        (!reclaimed && lstat(("/tmp/.X11-unix/X" + s).c_str(), &st) == 0))
        return Claim::Taken;
    char tmp[] = "/tmp/.kvn-xlock-XXXXXX";
    const int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot make a lock file in /tmp: ") + std::strerror(errno);
        return Claim::Failed;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", int(pid));
    const bool written = write(fd, text, 11) == 11 && fchmod(fd, 0444) == 0;
    close(fd);
    const int linked = written ? link(tmp, lockPath(n).c_str()) : -1;
    const int why = errno;
    unlink(tmp);
    if (linked == 0) return Claim::Ours;
    if (written && why == EEXIST) return Claim::Taken;
    error = "cannot make " + lockPath(n) + ": " + std::strerror(why);
    return Claim::Failed;
}

// Claims number n for the server pid by the X lock-file rule: a lock file
// naming pid, as the servers write it, put in place whole by link(), which
// fails while any lock is there. A stale lock is reclaimed, and the check,
// the removal and the link are made under the claims' flock: two of this
// project's displays reclaiming one number at once would otherwise each
// remove the other's fresh claim. (An X server reclaiming the same stale
// lock at that moment keeps no such flock; the servers race each other the
// same way.) The servers' own claim is not used for this: it goes through
// one shared temporary file per number and has been seen giving one number
// to two servers started at once.
Claim claim(int n, pid_t pid, std::string& error) {
    // Made only when missing: /tmp may refuse O_CREAT on another user's file.
    int held = open(kClaimsLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0 && errno == ENOENT) held = open(kClaimsLock, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0444);
    int locked = -1;
    if (held >= 0)
        while ((locked = flock(held, LOCK_EX)) != 0 && errno == EINTR) {}
    if (locked != 0) {
        error = std::string("cannot lock ") + kClaimsLock + ": " + std::strerror(errno);
        if (held >= 0) close(held);
        return Claim::Failed;
    }
    const Claim c = claimHeld(n, pid, error);
    close(held);
    return c;
}

// Removes number n's lock when it names pid. Called while pid is not yet
// reaped, so no claimer takes the lock for a stale one meanwhile.
void release(int n, pid_t pid) {
    if (lockOwner(n) == pid) unlink(lockPath(n).c_str());
}

// Waits until pid has ended, without reaping it.
void waitEnded(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
}

// Ends display n's server and waits until it has ended, without reaping it.
// Xvfb can lose a SIGTERM that comes as it enters its loop (seen on a busy
// machine with a display ended right after it was made): it then sleeps with
// nothing to wake it. So the signal goes again each second the server lives
// on; one that still lives after 30 of them is killed, and the socket path
// it could not remove is removed here, so its number stays usable.
void endServer(pid_t pid, int n) {
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        kill(pid, SIGTERM);
        waitEnded(pid);
        return;
    }
    for (int i = 0; i < 30; ++i) {
        kill(pid, SIGTERM);
        pollfd ended{fd, POLLIN, 0};
        int r;
        while ((r = poll(&ended, 1, 1000)) < 0 && errno == EINTR) {}
        if (r != 0) {
            close(fd);
            waitEnded(pid);
            return;
        }
    }
    close(fd);
    kill(pid, SIGKILL);
    waitEnded(pid);
    unlink(("/tmp/.X11-unix/X" + std::to_string(n)).c_str());
}

// Where a search for a number starts, from kFirstNumber on: spread over the
// range by process and by display, so displays made at once rarely try the
// same numbers.
int spreadStart() {
    static std::atomic<unsigned> made{0};
    const unsigned mixed = unsigned(getpid()) * 2654435761u + made.fetch_add(1) * 389u;
    return int(mixed % unsigned(kNumbers));
}

// What a server that ended at start-up said: its fatal error when it named
// one, else its last line, else how it ended.
std::string whyItEnded(int errFd, const siginfo_t& info) {
    std::string text(16384, '\0');
    const ssize_t n = pread(errFd, text.data(), text.size(), 0);
    text.resize(n > 0 ? size_t(n) : 0);
    std::string why;
    if (auto at = text.find("Fatal server error:"); at != std::string::npos) {
        std::istringstream rest(text.substr(at + 19));
        for (std::string line; std::getline(rest, line);) {
            if (line.rfind("(EE)", 0) == 0) line.erase(0, 4);
            line.erase(0, line.find_first_not_of(" \t"));
            if (line.empty()) continue;
            why += (why.empty() ? "" : " ") + line;
        }
    } else {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.find_first_not_of(" \t") != std::string::npos) why = line;
    }
    if (!why.empty()) return why;
    if (info.si_code == CLD_EXITED) return "exit status " + std::to_string(info.si_status);
    return "killed by signal " + std::to_string(info.si_status);
}

// Whether a server failed only because its number's socket was taken in
// this namespace (by a server that keeps no lock).
bool socketWasTaken(const std::string& why) {
    return why.find("already running") != std::string::npos ||
           why.find("Cannot establish any listening sockets") != std::string::npos;
}
}  // namespace

pid_t spawn(const std::vector<std::string>& args, int stdoutFd, bool quiet, const std::vector<std::string>* env) {
    return spawnWith(args, stdoutFd, quiet, -1, -1, env);
}

// The number is claimed here, by its lock file, before the server starts on
// it: the abstract socket that decides a -displayfd server's number belongs
// to a network namespace, so servers in two namespaces would both take the
// same number and share its socket path. The lock names the server's pid,
// so the server is started through a shell that waits to be told its
// number (and then runs Xvfb in its place): the pid is known before any
// number is claimed. Readiness is -sigstop: the server stops itself once it
// serves.
VirtualDisplay::VirtualDisplay(const std::string& screen, std::optional<int> from) {
    const int start = from && *from >= kFirstNumber && *from < kFirstNumber + kNumbers ? *from - kFirstNumber
                                                                                      : spreadStart();
    int refusals = 0;
    std::string refusal;
    for (int i = 0; i < kNumbers && refusals < kMaxRefusals && error_.empty(); ++i) {
        int go[2];
        if (pipe2(go, O_CLOEXEC) != 0) {
            error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
            break;
        }
        // What it says is kept to tell a taken number from a server that
        // cannot start; quiet otherwise.
        const int err = memfd_create("xvfb-stderr", MFD_CLOEXEC);
        if (err < 0) {
            close(go[0]);
            close(go[1]);
            error_ = std::string("cannot keep Xvfb's messages: ") + std::strerror(errno);
            break;
        }
        const pid_t pid = spawnWith({"sh", "-c", "read n && exec Xvfb \":$n\" \"$@\" </dev/null", "sh", "-nolock",
                                     "-sigstop", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                                    -1, true, go[0], err, nullptr);
        close(go[0]);
        if (pid <= 0) {
            close(go[1]);
            close(err);
            error_ = "cannot start sh to run Xvfb";
            break;
        }
        int n = -1;
        for (; i < kNumbers; ++i) {
            const int candidate = kFirstNumber + (start + i) % kNumbers;
            const Claim c = claim(candidate, pid, error_);
            if (c == Claim::Failed) break;
            if (c == Claim::Ours) {
                n = candidate;
                break;
            }
        }
        // Without a number (or when the shell has gone) it reads end of
        // file and ends, as the wait below sees.
        const std::string line = std::to_string(n) + "\n";
        [[maybe_unused]] const bool told = n >= 0 && write(go[1], line.data(), line.size()) == ssize_t(line.size());
        close(go[1]);
        siginfo_t info{};
        while (waitid(P_PID, id_t(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0 && errno == EINTR) {}
        if (n >= 0 && info.si_code == CLD_STOPPED) {
            while (waitpid(pid, nullptr, WUNTRACED) < 0 && errno == EINTR) {}
            close(err);
            kill(pid, SIGCONT);
            pid_ = pid;
            number_ = n;
            name_ = ":" + std::to_string(n);
            return;
        }
        const std::string why = whyItEnded(err, info);
        close(err);
        if (n >= 0) release(n, pid);
        waitpid(pid, nullptr, 0);
        if (n < 0) break;
        if (!socketWasTaken(why)) {
            error_ = "Xvfb cannot start: " + why;
            break;
        }
        ++refusals;
        refusal = why;
    }
    if (error_.empty())
        error_ = "no free display number from :" + std::to_string(kFirstNumber + start) + " on (" +
                 std::to_string(refusals) + " servers found theirs taken" +
                 (refusal.empty() ? "" : "; the last said: " + refusal) + ")";
    std::fprintf(stderr, "VirtualDisplay: %s\n", error_.c_str());
}

// The server removes its socket path as it ends on SIGTERM; its lock goes
// here, once it has ended but before it is reaped (its pid still counts as
// alive, so no claimer takes the lock for a stale one and has it removed
// here). Nothing else is removed, but the socket path of a server that had
// to be killed: anything else may be another's.
VirtualDisplay::~VirtualDisplay() {
    if (pid_ <= 0) return;
    endServer(pid_, number_);
    release(number_, pid_);
    waitpid(pid_, nullptr, 0);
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
    return px && px->savePpm(path);
}

bool Pixels::savePpm(const std::string& path) const {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << width << " " << height << "\n255\n";
    for (const Rgb& p : rgb) {
        const char bytes[3] = {char(p.r), char(p.g), char(p.b)};
        f.write(bytes, 3);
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
