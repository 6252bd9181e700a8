/*
 * Checks how the state of the connection is worked out from Linux's network files, and how a test
 * can replace that source. FakeSystem builds a small /proc, /sys, /run and /etc below a temporary
 * directory: a case adds devices, routes and pppd processes, and read() writes the route tables
 * and evaluates that root. The table test gives each case a fresh system and compares the flags.
 * The injected reader is shared by the whole process, so the test that sets one also takes it away
 * again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/net/Reachability.h"
#include "support/TempDir.h"

using namespace kvn;
using kvn::test::TempDir;

TEST(Reachability, InjectedReaderReplacesTheLiveOne) {
    reachability::setReader([] { return reachability::Flags{true, true, false}; });
    auto f = reachability::current();
    EXPECT_TRUE(f.reachable);
    EXPECT_TRUE(f.isWWAN);
    // Flags with nothing set mean no connection.
    reachability::setReader([] { return reachability::Flags{}; });
    EXPECT_FALSE(reachability::current().reachable);
    // Null brings back the live reader, which the checks below and later tests depend on.
    reachability::setReader(nullptr);
    // The test machines have no mobile-broadband link.
    EXPECT_FALSE(reachability::current().isWWAN);
    EXPECT_EQ(reachability::current().reachable, reachability::readSystem().reachable);
}

namespace {
// A made-up /proc and /sys below a temporary root.
struct FakeSystem {
    TempDir dir;
    // The IPv4 table begins with a line of column names, as the kernel writes it. The IPv6 table
    // has none, so `v6` starts out empty.
    std::vector<std::string> v4 = {"Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"};
    std::vector<std::string> v6;

    // A device; up unless told; uevent lines such as "DEVTYPE=wwan".
    void device(const std::string& name, const std::string& uevent = "", bool up = true, int type = 1,
                const std::string& operstate = "up") {
        std::string d = "sys/class/net/" + name + "/";
        // `uevent` is added as it is, so the caller's text must bring its own line end.
        dir.write(d + "uevent", "INTERFACE=" + name + "\nIFINDEX=3\n" + uevent);
        // The lowest bit is the kernel's "interface is up" flag: set in 0x1003, clear in 0x1002.
        dir.write(d + "flags", up ? "0x1003\n" : "0x1002\n");
        // Separate from the flag above: a device can be switched on and still have no carrier,
        // which reads as "down".
        dir.write(d + "operstate", operstate + "\n");
        dir.write(d + "type", std::to_string(type) + "\n");
    }
    void defaultRoute(const std::string& dev, int metric = 0) {
        // Destination and mask of zero are what make this a default route. The metric decides
        // between several of them.
        v4.push_back(dev + "\t00000000\t0102A8C0\t0003\t0\t0\t" + std::to_string(metric) + "\t00000000\t0\t0\t0");
    }
    void lanRoute(const std::string& dev) {
        // A route to a single network: destination and mask are not zero and there is no gateway,
        // so it must not count as a way out.
        v4.push_back(dev + "\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0");
    }
    void defaultRoute6(const std::string& dev) {
        // Destination and prefix length come first, and both are zero for a default route. The
        // device name is the last field.
        v6.push_back(std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003 " + dev);
    }
    // A running pppd: its command line (words) and the targets of its open files.
    void pppd(int pid, const std::vector<std::string>& args, const std::vector<std::string>& fds) {
        std::string p = "proc/" + std::to_string(pid) + "/";
        std::string cmd;
        // In /proc each word of a command line ends with a zero byte. It is built as a string of
        // length one because adding the literal "\0" would add nothing.
        for (auto& a : args) cmd += a + std::string(1, '\0');
        dir.write(p + "cmdline", cmd);
        dir.write(p + "comm", "pppd\n");
        // Created even without entries, so a case with no `fds` has an empty directory.
        std::filesystem::create_directories(dir.file(p + "fd"));
        int n = 0;
        // The links may point to nothing, as "socket:[123]" does. Only the text of the target
        // matters, as with the real entries in /proc.
        for (auto& t : fds) std::filesystem::create_symlink(t, dir.file(p + "fd/" + std::to_string(n++)));
    }
    void pidFile(const std::string& name, const std::string& text) { dir.write("run/" + name, text); }
    reachability::Flags read() {
        std::string a, b;
        for (auto& l : v4) a += l + "\n";
        for (auto& l : v6) b += l + "\n";
        // Written on each read from what has been added so far. Without any routes the IPv4 file
        // still has its heading.
        dir.write("proc/net/route", a);
        dir.write("proc/net/ipv6_route", b);
        return reachability::readSystemAt(dir.path());
    }
};
}  // namespace

// Cellular is the default route's device being a mobile-broadband one: a
// kernel WWAN device, or ppp over a modem's serial port; PPPoE, Ethernet and
// Wi-Fi (metered or not: nothing in the system tells) are not.
TEST(Reachability, CellularIsTheDefaultRouteOverAMobileBroadbandDevice) {
    struct Case {
        const char* name;
        std::function<void(FakeSystem&)> setUp;
        bool reachable, wwan;
    };
    const std::vector<Case> cases = {
        {"wwan device", [](FakeSystem& s) { s.device("wwan0", "DEVTYPE=wwan\n"); s.defaultRoute("wwan0"); }, true, true},
        {"plain ethernet", [](FakeSystem& s) { s.device("eth0"); s.defaultRoute("eth0"); }, true, false},
        {"wlan (a metered hotspot too)",
         [](FakeSystem& s) { s.device("wlan0", "DEVTYPE=wlan\n"); s.defaultRoute("wlan0", 600); }, true, false},
        {"no default route",
         [](FakeSystem& s) { s.device("wwan0", "DEVTYPE=wwan\n"); s.lanRoute("wwan0"); }, false, false},
        {"wwan device down", [](FakeSystem& s) { s.device("wwan0", "DEVTYPE=wwan\n", false); s.defaultRoute("wwan0"); },
         false, false},
        {"wwan without carrier",
         [](FakeSystem& s) { s.device("wwan0", "DEVTYPE=wwan\n", true, 1, "down"); s.defaultRoute("wwan0"); }, false, false},
        {"ethernet preferred by metric over wwan",
         [](FakeSystem& s) {
             s.device("eth0"); s.device("wwan0", "DEVTYPE=wwan\n");
             // The lower metric wins, 100 over 700, although the other route stands first in the
             // table.
             s.defaultRoute("wwan0", 700); s.defaultRoute("eth0", 100);
         }, true, false},
        {"wwan preferred by metric over ethernet",
         [](FakeSystem& s) {
             s.device("eth0"); s.device("wwan0", "DEVTYPE=wwan\n");
             // The reverse: mobile broadband is listed second but wins with 50 against 100.
             s.defaultRoute("eth0", 100); s.defaultRoute("wwan0", 50);
         }, true, true},
        {"ipv6-only wwan", [](FakeSystem& s) { s.device("wwan0", "DEVTYPE=wwan\n"); s.defaultRoute6("wwan0"); }, true, true},
        {"pppoe over ethernet",
         [](FakeSystem& s) {
             // A ppp device reports its state as "unknown" even while it works, so that must not
             // be read as down.
             s.device("eth0"); s.device("ppp0", "", true, 512, "unknown"); s.defaultRoute("ppp0");
             s.pidFile("ppp0.pid", "4242\n");
             // The command line names an Ethernet plugin, and no serial port is among the open
             // files.
             s.pppd(4242, {"/usr/sbin/pppd", "plugin", "rp-pppoe.so", "nic-eth0", "user", "me"}, {"/dev/null", "socket:[123]", "/dev/ppp"});
         }, true, false},
        {"ppp over ttyUSB (open port)",
         [](FakeSystem& s) {
             s.device("ppp0", "", true, 512, "unknown"); s.defaultRoute("ppp0");
             s.pidFile("ppp0.pid", "4243\n");
             // The command line only says "call provider", and no such peer file exists here. The
             // open ttyUSB2 is the one sign of a modem.
             s.pppd(4243, {"/usr/sbin/pppd", "call", "provider"}, {"/dev/null", "/dev/ttyUSB2", "/dev/ppp"});
         }, true, true},
        {"ppp over ttyACM named on the command line, files not readable",
         [](FakeSystem& s) {
             s.device("ppp0", "", true, 512, "unknown"); s.defaultRoute("ppp0");
             s.pidFile("ppp0.pid", "77\n");
             // The opposite case: no open files to go by, and the port is given without its /dev/
             // prefix.
             s.pppd(77, {"/usr/sbin/pppd", "nodetach", "lock", "ttyACM0", "460800", "noipdefault"}, {});
         }, true, true},
        {"ppp over a port named in the peer file",
         [](FakeSystem& s) {
             s.device("ppp1", "", true, 512, "unknown"); s.defaultRoute("ppp1");
             // The file is named after the connection, not the device. Its second line is what
             // ties process 78 to ppp1.
             s.pidFile("ppp-gsm.pid", "78\nppp1\n");
             // The port stands in the peer file, between a comment and other options. The file
             // also calls itself, so following "call" lines must come to an end.
             s.dir.write("etc/ppp/peers/gsm", "# the stick\n/dev/ttyUSB0\n460800\nconnect \"chat -f x\"\ncall gsm\n");
             s.pppd(78, {"pppd", "call", "gsm"}, {});
         }, true, true},
        {"ppp over ttyUSB without a pid file",
         [](FakeSystem& s) {
             s.device("ppp0", "", true, 512, "unknown"); s.defaultRoute("ppp0");
             // With no pid file, the process entry is the only link between ppp0 and its port.
             s.pppd(90, {"pppd", "/dev/ttyUSB0", "115200"}, {});
         }, true, true},
        {"pppoe without a pid file",
         [](FakeSystem& s) {
             s.device("eth0"); s.device("ppp0", "", true, 512, "unknown"); s.defaultRoute("ppp0");
             // Again found by the process alone, but this one runs over Ethernet: connected, not
             // cellular.
             s.pppd(91, {"pppd", "plugin", "pppoe.so", "eth0"}, {});
         }, true, false},
        {"ppp with no pppd to be found",
         [](FakeSystem& s) { s.device("ppp0", "", true, 512, "unknown"); s.defaultRoute("ppp0"); }, true, false},
    };
    for (const auto& c : cases) {
        // A new root for each case, so no device or route carries over to the next.
        FakeSystem sys;
        c.setUp(sys);
        auto f = sys.read();
        EXPECT_EQ(f.reachable, c.reachable) << c.name;
        EXPECT_EQ(f.isWWAN, c.wwan) << c.name;
        EXPECT_FALSE(f.connectionRequired) << c.name;
    }
}

// A root without the files reads as no connection, never as an error.
TEST(Reachability, MissingOrGarbledFilesReadAsNoConnection) {
    TempDir empty;
    auto f = reachability::readSystemAt(empty.path());
    EXPECT_FALSE(f.reachable);
    EXPECT_FALSE(f.isWWAN);
    TempDir garbled;
    // The second line looks like a default route, but its device name would lead out of the device
    // directory and its numbers cannot be read. The third has only empty fields.
    garbled.write("proc/net/route", "Iface\n../../etc\t00000000\t0\tzz\t0\t0\tx\t00000000\n\t\t\n");
    // Cut off after the prefix length, so no device is named.
    garbled.write("proc/net/ipv6_route", std::string(32, '0') + " 00\n");
    EXPECT_FALSE(reachability::readSystemAt(garbled.path()).reachable);
    // The name is also checked when asked directly: one that leaves the device directory is not
    // cellular, and neither is an empty one.
    EXPECT_FALSE(reachability::isCellularDevice(garbled.path(), "../x"));
    EXPECT_FALSE(reachability::isCellularDevice(garbled.path(), ""));
}
