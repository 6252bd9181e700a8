#include "support/SessionBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace kvn::test {

namespace {

// The stand-in system bus: the session bus's open policy (anyone owns and
// sends anything), none of the machine's service files. dbus-daemon wants a
// <listen>; --address overrides it.
const char* const kSystemConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

SessionBus::SessionBus(Which which)
    : variable_(which == Which::System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS") {
    if (const char* old = std::getenv(variable_)) previous_ = old;
    std::string config = "--session";
    if (which == Which::System) config = "--config-file=" + dir_.write("system.conf", kSystemConfig);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // Its complaints (no fd limit to raise as a user) are not the test's.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string exe = "dbus-daemon", nofork = "--nofork", print = "--print-address=1";
    std::string listen = "--address=unix:path=" + dir_.file("bus");
    std::vector<char*> argv{exe.data(), config.data(), nofork.data(), listen.data(), print.data(), nullptr};
    const int r = posix_spawnp(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (r != 0) {
        pid_ = -1;
        close(fds[0]);
        return;
    }
    // The daemon prints its address once it listens.
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (line.rfind("unix:", 0) != 0) {
        end();
        return;
    }
    address_ = line;
    setenv(variable_, address_.c_str(), 1);
}

SessionBus::~SessionBus() {
    end();
    if (previous_)
        setenv(variable_, previous_->c_str(), 1);
    else
        unsetenv(variable_);
}

void SessionBus::end() {
    if (pid_ <= 0) return;
    // A frozen daemon is killed where it stands, answering nothing more.
    kill(pid_, frozen_ ? SIGKILL : SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void SessionBus::freeze() {
    if (pid_ <= 0) return;
    kill(pid_, SIGSTOP);
    frozen_ = true;
}

CommandOutput runCommand(const std::string& command) {
    CommandOutput r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

}  // namespace kvn::test
