#pragma once
// Starting built programs under a virtual X server of their own and looking
// at their windows from outside, as a user's display would: spawning with
// the signals a terminal leaves, Xvfb on a display number no other server
// on this machine holds, and an Xlib connection that finds a process's
// shown window, sends it pointer clicks and the window manager's close, and
// reads its pixels.
// Shared by the quit test and the start-up and soak benchmarks; needs no GoogleTest,
// and leaves Xlib's macros out of the includer.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace kvn::xsession {

// An X window id (Xlib's Window).
using WindowId = unsigned long;

// Xlib for several threads, and X errors (a window read while it is not
// viewable) ignored rather than ending the process. Call once, first.
void prepareXlib();

// Starts args[0] (looked up in PATH) with stdin from /dev/null; stdoutFd
// (when >= 0) becomes the child's fd 3, quiet sends stderr to /dev/null,
// env (when given) replaces the inherited environment. Signals are left at
// their defaults and unblocked, as a user's terminal leaves them. -1 when
// the program cannot be started.
pid_t spawn(const std::vector<std::string>& args, int stdoutFd = -1, bool quiet = false,
            const std::vector<std::string>* env = nullptr);

// An Xvfb server for as long as this object lives, on a display number
// that is its own on this machine, whatever network namespace the caller
// runs in: claimed by the X lock file (/tmp/.X<n>-lock), the next number
// tried while one is taken, so any number can run at once. A lock naming a
// process that no longer exists (its display was never ended) is taken
// over. The constructor returns once the server takes clients.
class VirtualDisplay {
public:
    // Numbers are looked for in [kFirstNumber, kFirstNumber + kNumbers),
    // above the low ones a desktop and ssh forwarding use.
    static constexpr int kFirstNumber = 200;
    static constexpr int kNumbers = 1000;
    // from: the first number tried (one of the range, else ignored); by
    // default a number spread by process and by display, so displays made
    // at once rarely try the same numbers.
    explicit VirtualDisplay(const std::string& screen = "1024x768x24", std::optional<int> from = std::nullopt);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    // ":<n>", empty when the server did not start.
    const std::string& name() const { return name_; }
    // Why the server did not start (also said on stderr); empty when it did.
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    int number_ = -1;
    std::string name_;
    std::string error_;
};

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A window's pixels, row by row, as read in one request.
struct Pixels {
    int width = 0, height = 0;
    std::vector<Rgb> rgb;
    const Rgb& at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
    // As a binary PPM file, to see what a run showed.
    bool savePpm(const std::string& path) const;
};

// A connection of its own (use one per thread).
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool ok() const { return d_ != nullptr; }

    // The viewable top-level window the process shows (by _NET_WM_PID); 0
    // while it shows none.
    WindowId windowOf(pid_t pid);
    // Any viewable window that names its process (for a program started
    // through a wrapper whose pid is not the program's); 0 when none.
    WindowId anyProgramWindow();
    // The process a window names in _NET_WM_PID; 0 when it names none.
    pid_t pidOf(WindowId w);
    // A left click at a point of the window, as the pointer makes it.
    void click(WindowId w, int x, int y);
    // A press at (x0, y0), steps pointer moves with the button held, each
    // after stepMicros, and the release at (x1, y1): a finger's swipe.
    void drag(WindowId w, int x0, int y0, int x1, int y1, int steps = 12, unsigned stepMicros = 16000);
    // What a window manager sends when the user closes the window.
    void closeWindow(WindowId w);
    // One pixel; none when the window cannot be read (not viewable).
    std::optional<Rgb> pixel(WindowId w, int x, int y);
    // The rectangle (0, 0, width, height) of the window; none when it
    // cannot be read.
    std::optional<Pixels> pixels(WindowId w, int width, int height);
    // The whole window as a binary PPM file, to see what a failed run showed.
    bool saveSnapshot(WindowId w, const std::string& path);
    // "window 0x400008 (gone)", "(exists, not viewable)" or "(viewable)":
    // for a failure's message, which window was read and what became of it.
    std::string describe(WindowId w);

    _XDisplay* display() const { return d_; }
    // A window manager's _NET_WM_PING to the window: its client answers from
    // its event loop, so the answer's delay is how long that loop was held
    // up. The seconds until the answer came back to the root window; none
    // when it did not come within timeoutSeconds.
    std::optional<double> ping(WindowId w, double timeoutSeconds);

private:
    WindowId find(WindowId w, unsigned long pid, bool anyPid, unsigned long pidAtom);
    _XDisplay* d_;
};

// One program's shown window, read through its client. The id is kept
// between reads, but a read that fails (the window was replaced or is gone)
// looks the window up again by the program's pid and reads once more, so a
// run never keeps reading a dead window. Input and the close go to the
// current window.
class ProgramWindow {
public:
    ProgramWindow(XClient& x, pid_t pid) : x_(&x), pid_(pid) {}
    // The window now shown (looked up when none is known); 0 while none.
    WindowId current();
    std::optional<Rgb> pixel(int x, int y);
    void click(int x, int y);
    void drag(int x0, int y0, int x1, int y1, int steps = 12, unsigned stepMicros = 16000);
    void close();
    bool saveSnapshot(const std::string& path);
    // What XClient::describe says of the last window read.
    std::string describe() { return x_->describe(window_); }

private:
    WindowId relook();
    // The current window, looked up again when the kept one is not shown.
    bool relookIfGone();
    XClient* x_;   // outlives this
    pid_t pid_;
    WindowId window_ = 0;
};

// What happens to the top-level windows of a display, as `xev -root -event
// substructure` shows it, recorded from construction on through a
// connection of its own.
class WindowWatch {
public:
    enum class Kind { Created, Mapped, Unmapped, Destroyed };
    struct Event {
        Kind kind;
        WindowId window;
        int width = 0, height = 0;   // for Created
    };
    explicit WindowWatch(const std::string& display);
    bool ok() const { return x_.ok(); }
    // Every event that arrived since the last call.
    std::vector<Event> take();
    static const char* name(Kind k);

private:
    XClient x_;
};

}  // namespace kvn::xsession
