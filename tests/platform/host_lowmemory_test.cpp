// The desktop's low-memory warnings against a system bus of the test's own
// (a real dbus-daemon whose policy lets anyone own any name): the test's
// connections stand in for the low-memory-monitor service and for other
// programs on the bus. The monitor's handler counts what reaches the main
// loop.
#include <gtest/gtest.h>

#include <dirent.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/LowMemoryMonitor.h"
#include "support/MainLoop.h"
#include "support/SessionBus.h"
#include "support/StderrToFile.h"
#include "support/TempDir.h"

using namespace kvn;
using host::LowMemoryMonitor;
using test::StderrToFile;

namespace {

constexpr const char* kService = "org.freedesktop.LowMemoryMonitor";
constexpr const char* kPath = "/org/freedesktop/LowMemoryMonitor";
constexpr const char* kInterface = "org.freedesktop.LowMemoryMonitor";
constexpr const char* kSignal = "LowMemoryWarning";
constexpr auto kPrompt = std::chrono::seconds(5);   // stop() takes milliseconds when quiet

// A program of the test's on the system bus (the one the environment names).
class Peer {
public:
    Peer() {
        if (sd_bus_open_system(&bus_) < 0) bus_ = nullptr;
    }
    ~Peer() { sd_bus_flush_close_unref(bus_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ok() const { return bus_ != nullptr; }
    // Becomes the monitor service.
    bool own() { return sd_bus_request_name(bus_, kService, 0) >= 0; }
    std::string name() const {
        const char* unique = nullptr;
        return sd_bus_get_unique_name(bus_, &unique) >= 0 ? unique : "";
    }
    // The warning signal with arguments of the given types ('y' 50, 'u' 50,
    // 's' "low"), broadcast or sent to one connection alone.
    bool emit(const std::string& types, const std::string& to = "", uint8_t level = 50) {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_signal(bus_, &m, kPath, kInterface, kSignal);
        if (r >= 0 && !to.empty()) r = sd_bus_message_set_destination(m, to.c_str());
        for (const char t : types) {
            if (r < 0) break;
            if (t == 'y') r = sd_bus_message_append(m, "y", level);
            else if (t == 'u') r = sd_bus_message_append(m, "u", uint32_t(level));
            else r = sd_bus_message_append(m, "s", "low");
        }
        if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
        return r >= 0 && sd_bus_flush(bus_) >= 0;
    }
    // True when `who` answers a ping. Each connection's messages are handled
    // in order, by the bus and by sd-bus, so an answer means everything this
    // peer sent before has reached `who` and been handled there.
    bool ping(const std::string& who) {
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(bus_, who.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, &reply, "");
        sd_bus_message_unref(reply);
        return r >= 0;
    }
    // The unique names on the bus but those of `ours`.
    std::vector<std::string> others(const std::vector<const Peer*>& ours) {
        std::vector<std::string> out;
        char** names = nullptr;
        if (sd_bus_list_names(bus_, &names, nullptr) < 0) return out;
        for (char** n = names; n && *n; ++n) {
            bool mine = false;
            for (const Peer* p : ours) mine = mine || p->name() == *n;
            if (**n == ':' && !mine) out.emplace_back(*n);
            free(*n);
        }
        free(names);
        return out;
    }

private:
    sd_bus* bus_ = nullptr;
};

// The threads of this process, or only those of the given name (the
// monitor names its bus thread "lowmem-bus").
int threads(const std::string& named = "") {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        n += named.empty() || name == named;
    }
    closedir(dir);
    return n;
}
int busThreads() { return threads("lowmem-bus"); }

class LowMemory : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::runCommand("command -v dbus-daemon").ok)
            GTEST_SKIP() << "dbus-daemon missing (scripts/install-deps.sh --tests)";
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        RunLoop::main().adoptCurrentThread();
        mainThread = std::this_thread::get_id();
    }
    void start() {
        monitor.emplace([this] {
            ++warnings;
            onMain = onMain && std::this_thread::get_id() == mainThread;
        });
    }
    // Waits until the monitor listens: its connection answers a ping, so the
    // match it asked for before that is in place on the bus. Keeps its name.
    bool listening(Peer& from, const std::vector<const Peer*>& ours) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            for (const std::string& name : from.others(ours))
                if (from.ping(name)) {
                    listener = name;
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Everything `from` sent has been handled by the monitor, and whatever
    // that posted has run on the main loop.
    void settle(Peer& from) {
        ASSERT_TRUE(from.ping(listener));
        bool ran = false;
        RunLoop::main().post([&ran] { ran = true; });
        ASSERT_TRUE(test::runMainUntil([&] { return ran; }, 20));
    }

    test::SessionBus bus{test::SessionBus::Which::System};
    std::thread::id mainThread;
    int warnings = 0;
    bool onMain = true;
    std::string listener;   // the monitor's unique name, once listening()
    std::optional<LowMemoryMonitor> monitor;
};

// Every level (low, medium, critical) is one warning, run on the main loop.
TEST_F(LowMemory, TheMonitorsWarningsReachTheMainLoop) {
    Peer service;
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service.own());
    start();
    ASSERT_TRUE(listening(service, {&service}));
    for (const uint8_t level : {50, 100, 255}) EXPECT_TRUE(service.emit("y", "", level)) << int(level);
    EXPECT_TRUE(test::runMainUntil([&] { return warnings >= 3; }, 20));
    settle(service);
    EXPECT_EQ(3, warnings);
    EXPECT_TRUE(onMain);
}

// The bus passes on a broadcast under the match only from the name's owner,
// but a signal sent to the monitor's connection alone reaches it from anyone;
// and the owner's signal must carry the level. None of these is a warning.
TEST_F(LowMemory, OnlyTheOwnersBroadcastCounts) {
    Peer service, stranger;
    ASSERT_TRUE(service.ok() && stranger.ok());
    ASSERT_TRUE(service.own());
    start();
    ASSERT_TRUE(listening(service, {&service, &stranger}));
    struct Case {
        const char* what;
        Peer& from;
        std::string types;
        bool toMonitorAlone;
    };
    const Case cases[] = {
        {"a stranger's broadcast", stranger, "y", false},
        {"a stranger's signal to the monitor alone", stranger, "y", true},
        {"the owner's signal to the monitor alone", service, "y", true},
        {"the owner's broadcast of a 32-bit level", service, "u", false},
        {"the owner's broadcast of no level", service, "", false},
        {"the owner's broadcast of a level and more", service, "ys", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        warnings = 0;
        EXPECT_TRUE(c.from.emit(c.types, c.toMonitorAlone ? listener : ""));
        settle(c.from);
        EXPECT_EQ(0, warnings);
    }
    // The monitor still listens.
    warnings = 0;
    EXPECT_TRUE(service.emit("y"));
    settle(service);
    EXPECT_EQ(1, warnings);
}

// No system bus where the environment points, or none set (the machine's
// own, whatever it holds): nothing is said and no warning comes. Where the
// socket is missing, the bus thread ends by itself, with no retry: the
// process is back to the threads it had before (the thread's name is set
// only once it runs, so a count of named threads could be 0 before that).
TEST_F(LowMemory, WithoutTheBusItSaysNothing) {
    test::TempDir dir;
    for (const bool set : {true, false}) {
        SCOPED_TRACE(set ? "a missing socket" : "the machine's bus");
        if (set)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.file("no-bus")).c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        StderrToFile err(dir.file("stderr"));
        const int before = threads();
        start();
        if (set) {
            EXPECT_TRUE(test::runMainUntil([&] { return threads() == before; }, 20))
                << threads() << " threads, " << before << " before";
        }
        const auto stopping = std::chrono::steady_clock::now();
        monitor->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, kPrompt);
        monitor->stop();   // a second stop does nothing
        monitor.reset();
        EXPECT_EQ("", err.text());
        EXPECT_EQ(0, warnings);
    }
}

// A warning the bus thread has posted but the main loop has not run yet is
// dropped by stop(): the window host it would wake may be gone by then.
// The same warning runs when the loop gets to it first.
TEST_F(LowMemory, AWarningStillQueuedAtStopIsDropped) {
    Peer service;
    ASSERT_TRUE(service.ok() && service.own());
    start();
    ASSERT_TRUE(listening(service, {&service}));
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stopped before the loop ran" : "the loop ran");
        warnings = 0;
        ASSERT_TRUE(service.emit("y"));
        // Answered after the signal was handled: the warning is posted.
        ASSERT_TRUE(service.ping(listener));
        if (stopFirst) monitor->stop();
        RunLoop::main().runPending();
        EXPECT_EQ(stopFirst ? 0 : 1, warnings);
    }
}

// A daemon that answers nothing (stopped before the monitor connects, or
// while it listens) never holds up stop().
TEST_F(LowMemory, AFrozenBusDoesNotHoldStop) {
    for (const bool listeningFirst : {false, true}) {
        SCOPED_TRACE(listeningFirst ? "frozen while listening" : "frozen before connecting");
        test::SessionBus frozen(test::SessionBus::Which::System);
        ASSERT_FALSE(frozen.address().empty());
        Peer service;
        ASSERT_TRUE(service.ok() && service.own());
        if (listeningFirst) {
            start();
            ASSERT_TRUE(listening(service, {&service}));
            frozen.freeze();
            EXPECT_TRUE(service.emit("y"));
        } else {
            // Whenever its thread comes to the bus, before stop() or after,
            // a monitor that waited for the bus's answers would wait here.
            frozen.freeze();
            start();
        }
        const auto stopping = std::chrono::steady_clock::now();
        monitor->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, kPrompt);
        monitor.reset();
    }
}

// The daemon ends while the monitor listens: its thread ends, nothing is
// said, and stop() still returns at once.
TEST_F(LowMemory, WhenTheBusEndsItEndsQuietly) {
    test::TempDir dir;
    StderrToFile err(dir.file("stderr"));
    {
        Peer service;
        ASSERT_TRUE(service.ok() && service.own());
        start();
        ASSERT_TRUE(listening(service, {&service}));
        EXPECT_EQ(1, busThreads());
    }
    bus.end();
    EXPECT_TRUE(test::runMainUntil([] { return busThreads() == 0; }, 20));
    const auto stopping = std::chrono::steady_clock::now();
    monitor->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, kPrompt);
    EXPECT_EQ("", err.text());
    EXPECT_EQ(0, warnings);
}

}  // namespace
