#include "platform/net/Reachability.h"

#include <fstream>
#include <mutex>
#include <net/if.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

namespace kvn::reachability {

namespace {
std::mutex g_mutex;                   // guards g_reader
std::function<Flags()> g_reader;      // empty: the live reading

bool interfaceUp(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct ifreq ifr {};
    std::memcpy(ifr.ifr_name, name.c_str(), name.size());
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP) && (ifr.ifr_flags & IFF_RUNNING) &&
              !(ifr.ifr_flags & IFF_LOOPBACK);
    ::close(fd);
    return up;
}

// /proc/net/route: "Iface Destination Gateway Flags ..." in hex; RTF_UP = 1.
bool ipv4DefaultRoute() {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);   // header
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string iface, dest, gw, flags;
        if (!(ls >> iface >> dest >> gw >> flags)) continue;
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        if (dest == "00000000" && (f & 1) && interfaceUp(iface)) return true;
    }
    return false;
}

// /proc/net/ipv6_route: dest destlen src srclen next metric ref use flags iface.
bool ipv6DefaultRoute() {
    std::ifstream in("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string dest, destLen, src, srcLen, next, metric, ref, use, flags, iface;
        if (!(ls >> dest >> destLen >> src >> srcLen >> next >> metric >> ref >> use >> flags >> iface)) continue;
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        const unsigned long kUp = 0x1, kReject = 0x200;
        if (dest == std::string(32, '0') && destLen == "00" && (f & kUp) && !(f & kReject) && interfaceUp(iface))
            return true;
    }
    return false;
}
}  // namespace

Flags readSystem() {
    Flags f;
    f.reachable = ipv4DefaultRoute() || ipv6DefaultRoute();
    return f;
}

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
