#pragma once
// Network reachability for Linux. The reading is injectable for tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kvn::reachability {

// The platform's reachability flags, as far as a Linux desktop can tell.
struct Flags {
    bool reachable = false;
    bool isWWAN = false;               // the default route runs over a mobile-broadband device
    bool connectionRequired = false;
};

// The live reading: a usable default route reads as reachable; it is
// cellular (WWAN) when its device is a mobile-broadband one (isCellularDevice).
Flags readSystem();
// The same reading below another file-system root ("/" is the live system):
// "<root>/proc/net/route", "<root>/proc/net/ipv6_route", "<root>/sys/class/net",
// "<root>/run" and "<root>/proc/<pid>". Below any other root than "/" the
// state of a device is read from its sysfs "flags" and "operstate" instead
// of asking the kernel. For tests.
Flags readSystemAt(const std::string& root);
// The device of the preferred usable default route (IPv4 first, then IPv6;
// the lowest metric among several), none without one.
std::optional<std::string> defaultRouteDevice(const std::string& root);
// A mobile-broadband device: the kernel names it a WWAN device ("DEVTYPE=wwan"
// in its sysfs uevent: QMI, MBIM and similar modems), or it is a ppp link
// whose pppd drives a modem's serial port (ttyUSB*, ttyACM*, ttyHS*, ttyS*,
// rfcomm*: a USB stick, a phone over USB or Bluetooth, a serial modem).
// A ppp link over Ethernet (PPPoE) and every Wi-Fi or wired device are not.
bool isCellularDevice(const std::string& root, const std::string& device);

// Tests replace the reading; pass nullptr to restore the live one.
void setReader(std::function<Flags()> reader);
Flags current();

}  // namespace kvn::reachability
