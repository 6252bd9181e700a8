#pragma once
// A D-Bus session bus of one test's own: dbus-daemon on a socket in a fresh
// folder, never the machine's bus, ended with this object. The socket is a
// file, so programs in other network namespaces (`unshare -n`) reach it too.
// While it lives, DBUS_SESSION_BUS_ADDRESS names it in this process (the
// player under test and the clients it starts find it there); the previous
// value is put back when it goes.
//
// Made as Which::System it stands for the system bus instead: it sets
// DBUS_SYSTEM_BUS_ADDRESS, and any connection may own any name on it, so a
// test can stand in for a system service (the machine's policy lets only
// root own those names).
#include <sys/types.h>

#include <optional>
#include <string>

#include "support/TempDir.h"

namespace kvn::test {

class SessionBus {
public:
    enum class Which { Session, System };
    explicit SessionBus(Which which = Which::Session);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // "unix:path=...,guid=..."; empty when dbus-daemon did not start.
    const std::string& address() const { return address_; }
    // Ends the daemon now (a frozen one too): every connection to it breaks.
    void end();
    // Stops the daemon where it is (SIGSTOP): connections stay open, and
    // every call waits for an answer until end(), which then kills it.
    void freeze();

private:
    TempDir dir_;
    const char* variable_;   // the environment variable that names this bus
    pid_t pid_ = -1;
    bool frozen_ = false;
    std::string address_;
    std::optional<std::string> previous_;
};

// What a shell command (run with this process's environment) writes to
// stdout, and whether it exited with status 0.
struct CommandOutput {
    bool ok = false;
    std::string out;
};
CommandOutput runCommand(const std::string& command);

}  // namespace kvn::test
