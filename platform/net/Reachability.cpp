#include "platform/net/Reachability.h"

#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <mutex>
#include <net/if.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kvn::reachability {

namespace {
std::mutex g_mutex;                   // guards g_reader
std::function<Flags()> g_reader;      // empty: the live reading

std::string join(const std::string& root, const std::string& path) {
    if (root.empty() || root == "/") return path;
    return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string firstLine(const std::string& text) {
    std::string l = text.substr(0, text.find('\n'));
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.pop_back();
    size_t a = l.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : l.substr(a);
}

// Whole text as an unsigned number in the given base; none for anything else.
std::optional<unsigned long long> number(const std::string& text, int base) {
    std::string t = text;
    if (base == 16 && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
    unsigned long long v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v, base);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

bool validDeviceName(const std::string& name) {
    return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string::npos && name != "." && name != "..";
}

bool interfaceUpLive(const std::string& name) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct ifreq ifr {};
    std::memcpy(ifr.ifr_name, name.c_str(), name.size());
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP) && (ifr.ifr_flags & IFF_RUNNING) &&
              !(ifr.ifr_flags & IFF_LOOPBACK);
    ::close(fd);
    return up;
}

// sysfs: "flags" holds IFF_UP and IFF_LOOPBACK; "operstate" says whether
// the link carries traffic ("unknown" for drivers that do not tell, ppp).
bool interfaceUpSysfs(const std::string& root, const std::string& name) {
    std::string dir = join(root, "/sys/class/net/" + name);
    auto flagsText = readText(dir + "/flags");
    auto flags = flagsText ? number(firstLine(*flagsText), 16) : std::nullopt;
    if (!flags || !(*flags & IFF_UP) || (*flags & IFF_LOOPBACK)) return false;
    auto state = readText(dir + "/operstate");
    std::string s = state ? firstLine(*state) : "unknown";
    return s == "up" || s == "unknown";
}

bool interfaceUp(const std::string& root, const std::string& name) {
    if (!validDeviceName(name)) return false;
    return (root.empty() || root == "/") ? interfaceUpLive(name) : interfaceUpSysfs(root, name);
}

struct Route {
    std::string device;
    unsigned long long metric = 0;
};

// /proc/net/route: "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
// (hex but for the decimal counters and metric); RTF_UP = 1.
std::optional<Route> ipv4DefaultRoute(const std::string& root) {
    std::ifstream in(join(root, "/proc/net/route"));
    std::string line;
    std::getline(in, line);   // header
    std::optional<Route> best;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string iface, dest, gw, flags, refcnt, use, metric, mask;
        if (!(ls >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
        auto f = number(flags, 16);
        auto m = number(metric, 10);
        if (dest != "00000000" || mask != "00000000" || !f || !(*f & 1) || !m) continue;
        if (best && best->metric <= *m) continue;
        if (!interfaceUp(root, iface)) continue;
        best = Route{iface, *m};
    }
    return best;
}

// /proc/net/ipv6_route: dest destlen src srclen next metric ref use flags iface.
std::optional<Route> ipv6DefaultRoute(const std::string& root) {
    std::ifstream in(join(root, "/proc/net/ipv6_route"));
    std::string line;
    std::optional<Route> best;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string dest, destLen, src, srcLen, next, metric, ref, use, flags, iface;
        if (!(ls >> dest >> destLen >> src >> srcLen >> next >> metric >> ref >> use >> flags >> iface)) continue;
        auto f = number(flags, 16);
        auto m = number(metric, 16);
        const unsigned long long kUp = 0x1, kReject = 0x200;
        if (dest != std::string(32, '0') || destLen != "00" || !f || !(*f & kUp) || (*f & kReject) || !m) continue;
        if (best && best->metric <= *m) continue;
        if (!interfaceUp(root, iface)) continue;
        best = Route{iface, *m};
    }
    return best;
}

// A modem's serial port as pppd names it ("ttyUSB0", "/dev/ttyACM1"): USB
// sticks and phones (ttyUSB, ttyACM, Option's ttyHS), Bluetooth dial-up
// (rfcomm) and serial-port modems (ttyS), all pay-per-use links.
bool isModemTty(std::string word) {
    if (word.rfind("/dev/", 0) == 0) word.erase(0, 5);
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyHS", "ttyS", "rfcomm"}) {
        size_t n = std::strlen(prefix);
        if (word.size() > n && word.compare(0, n, prefix) == 0 && number(word.substr(n), 10)) return true;
    }
    return false;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

enum class PppLink { Unknown, Modem, Other };

// What the pppd of the given process drives: its command line (world
// readable) and the peer file it calls name the port; its open files say
// the same where we may look at them (the same user, or root). A PPPoE
// plugin means Ethernet whatever else is named.
PppLink pppdLink(const std::string& root, const std::string& pid) {
    std::string proc = join(root, "/proc/" + pid);
    auto cmdline = readText(proc + "/cmdline");
    if (!cmdline) return PppLink::Unknown;
    std::vector<std::string> words = splitWords(*cmdline);
    // Only the command line's own options are followed (one level: a peer
    // file naming itself must not loop).
    const size_t own = words.size();
    for (size_t i = 0; i + 1 < own; ++i)
        if (words[i] == "call" || words[i] == "file") {
            std::string peer = words[i] == "call" ? "/etc/ppp/peers/" + words[i + 1] : words[i + 1];
            if (words[i + 1].find("..") != std::string::npos) continue;
            if (auto text = readText(join(root, peer))) {
                for (auto& w : splitWords(*text)) words.push_back(w);
            }
        }
    bool modem = false;
    for (const auto& w : words) {
        if (w.find("pppoe") != std::string::npos || w.rfind("nic-", 0) == 0) return PppLink::Other;
        if (isModemTty(w)) modem = true;
    }
    for (const auto& fd : listDir(proc + "/fd")) {
        char target[PATH_MAX];
        ssize_t n = ::readlink((proc + "/fd/" + fd).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (isModemTty(target)) modem = true;
    }
    return modem ? PppLink::Modem : PppLink::Other;
}

// The pppd that serves a ppp device: pppd writes "/run/<device>.pid" (the
// process id), or "/run/ppp-<linkname>.pid" with the device on its second
// line when given a link name.
std::optional<std::string> pppdOf(const std::string& root, const std::string& device) {
    for (const char* dir : {"/run", "/var/run"}) {
        if (auto text = readText(join(root, std::string(dir) + "/" + device + ".pid"))) {
            std::string pid = firstLine(*text);
            if (number(pid, 10)) return pid;
        }
        for (const auto& name : listDir(join(root, dir))) {
            if (name.rfind("ppp-", 0) != 0 || name.size() < 8 || name.compare(name.size() - 4, 4, ".pid") != 0) continue;
            auto text = readText(join(root, std::string(dir) + "/" + name));
            if (!text) continue;
            size_t nl = text->find('\n');
            if (nl == std::string::npos || firstLine(text->substr(nl + 1)) != device) continue;
            std::string pid = firstLine(*text);
            if (number(pid, 10)) return pid;
        }
    }
    return std::nullopt;
}

bool isPppDevice(const std::string& root, const std::string& device) {
    auto type = readText(join(root, "/sys/class/net/" + device + "/type"));
    if (type) return firstLine(*type) == "512";   // ARPHRD_PPP
    return device.rfind("ppp", 0) == 0;
}
}  // namespace

std::optional<std::string> defaultRouteDevice(const std::string& root) {
    if (auto r = ipv4DefaultRoute(root)) return r->device;
    if (auto r = ipv6DefaultRoute(root)) return r->device;
    return std::nullopt;
}

bool isCellularDevice(const std::string& root, const std::string& device) {
    if (!validDeviceName(device)) return false;
    if (auto uevent = readText(join(root, "/sys/class/net/" + device + "/uevent"))) {
        std::istringstream ls(*uevent);
        std::string line;
        while (std::getline(ls, line))
            if (firstLine(line) == "DEVTYPE=wwan") return true;
    }
    if (!isPppDevice(root, device)) return false;
    if (auto pid = pppdOf(root, device)) return pppdLink(root, *pid) == PppLink::Modem;
    // No pid file: when every running pppd drives a modem, so does this link;
    // a PPPoE one among them, or none found, leaves it a plain connection.
    bool any = false;
    for (const auto& pid : listDir(join(root, "/proc"))) {
        if (!number(pid, 10)) continue;
        auto comm = readText(join(root, "/proc/" + pid + "/comm"));
        if (!comm || firstLine(*comm) != "pppd") continue;
        if (pppdLink(root, pid) != PppLink::Modem) return false;
        any = true;
    }
    return any;
}

Flags readSystemAt(const std::string& root) {
    Flags f;
    auto device = defaultRouteDevice(root);
    f.reachable = device.has_value();
    f.isWWAN = device && isCellularDevice(root, *device);
    return f;
}

Flags readSystem() { return readSystemAt("/"); }

void setReader(std::function<Flags()> reader) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reader = std::move(reader);
}

Flags current() {
    std::function<Flags()> r;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        r = g_reader;
    }
    return r ? r() : readSystem();
}

}  // namespace kvn::reachability
