#pragma once
// Network reachability for Linux. The reading is injectable for tests.
#include <cstdint>
#include <functional>

namespace kvn::reachability {

// The platform's reachability flags, as far as a Linux desktop can tell.
struct Flags {
    bool reachable = false;
    bool isWWAN = false;               // cellular (never set by the Linux reading)
    bool connectionRequired = false;
};

// The live reading: a usable default route reads as reachable (not WWAN).
Flags readSystem();
// Tests replace the reading; pass nullptr to restore the live one.
void setReader(std::function<Flags()> reader);
Flags current();

}  // namespace kvn::reachability
