/*
 * Runs a child process with its stdout on a pipe and, on top of that, a Python script whose first
 * output line gives a port. The constructor spawns the child and waits with poll for one full
 * line; only then does a thread take over the pipe and append the rest to later_ under m_. stop()
 * ends the process group, joins that thread and closes the pipe, in that order, and both a failed
 * start and the destructor go through it.
 */
#include "FixtureServer.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvn::test {

std::string fixturesDir() { return KVN_FIXTURES_DIR; }

Subprocess::Subprocess(std::vector<std::string> argv, double startTimeoutSeconds) {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
    // write end would hold back end of file. The dup2 below gives the child its stdout without
    // that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so stopping it also stops anything it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is why stop() can signal
    // -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> cargv;
    // These pointers lead into argv's strings, so argv must stay unchanged until the spawn
    // returns.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, cargv[0], &fa, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        return;
    }
    outFd_ = fds[0];
    const auto started = std::chrono::steady_clock::now();
    auto deadline = started + std::chrono::duration<double>(startTimeoutSeconds);
    std::string buf;
    while (buf.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left truncates to 0 and ends the wait; a negative timeout would
        // make poll wait forever.
        if (left.count() <= 0) break;
        struct pollfd p {outFd_, POLLIN, 0};
        int n = ::poll(&p, 1, int(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char c[512];
        ssize_t r = ::read(outFd_, c, sizeof c);
        if (r <= 0) break;
        buf.append(c, size_t(r));
    }
    size_t nl = buf.find('\n');
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A slow start says when and under what load, so a failure on a busy
    // machine can be told from a broken fixture.
    if (nl == std::string::npos || took > 2) {
        std::string load;
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            char line[128] = {0};
            if (std::fgets(line, sizeof line, f)) load = line;
            std::fclose(f);
            if (!load.empty() && load.back() == '\n') load.pop_back();
        }
        int status = 0;
        const bool ended = nl == std::string::npos && ::waitpid(pid_, &status, WNOHANG) == pid_;
        // waitpid has reaped the child, so its pid may be reused; -1 keeps stop() from signalling
        // it.
        if (ended) pid_ = -1;
        std::string what;
        for (size_t i = 0; i < argv.size() && i < 3; ++i) what += (i ? " " : "") + argv[i];
        std::fprintf(stderr, "fixture %s: %s after %.2f s (load average %s)\n", what.c_str(),
                     nl != std::string::npos ? "first line" : ended ? "ended without a first line" : "no first line",
                     took, load.c_str());
    }
    if (nl == std::string::npos) {
        stop();
        return;
    }
    firstLine_ = buf.substr(0, nl);
    if (!firstLine_.empty() && firstLine_.back() == '\r') firstLine_.pop_back();
    // One read can bring more than the first line: "8123\nready" leaves "8123" in firstLine_ and
    // "ready" here. No lock is needed before the thread starts.
    later_ = buf.substr(nl + 1);
    ok_ = true;
    int fd = outFd_;
    drain_ = std::thread([this, fd] {
        char c[4096];
        for (;;) {
            ssize_t r = ::read(fd, c, sizeof c);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            std::lock_guard<std::mutex> lock(m_);
            later_.append(c, size_t(r));
        }
    });
}

Subprocess::~Subprocess() { stop(); }

std::string Subprocess::laterOutput() const {
    std::lock_guard<std::mutex> lock(m_);
    return later_;
}

// May be called again: each step checks its own state and resets it.
void Subprocess::stop() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {   // up to 2 s
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            // ECHILD means there is no such child left to wait for, so waiting longer is
            // pointless.
            if (r == pid_ || (r < 0 && errno == ECHILD)) gone = true;
            else ::usleep(10000);
        }
        if (!gone) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();   // the pipe closes when the child has gone
    // Closed only after the join, so the thread never reads a descriptor number that has been
    // reused.
    if (outFd_ >= 0) {
        ::close(outFd_);
        outFd_ = -1;
    }
}

std::vector<std::string> FixtureServer::argvFor(const std::string& script, std::vector<std::string> args) {
    // With -u Python doesn't buffer its stdout, so the port line reaches the pipe at once.
    std::vector<std::string> argv{"python3", "-u", script.empty() || script[0] == '/' ? script : fixturesDir() + "/" + script};
    for (auto& a : args) argv.push_back(std::move(a));
    return argv;
}

FixtureServer::FixtureServer(const std::string& script, std::vector<std::string> args)
    : proc_(argvFor(script, std::move(args))) {
    if (!proc_.ok()) return;
    const std::string& line = proc_.firstLine();
    // The last number on the line.
    size_t end = line.size();
    while (end > 0 && !std::isdigit(static_cast<unsigned char>(line[end - 1]))) --end;
    size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
    // Without digits both are 0 and port_ stays -1, so ok() is false; the five-digit limit keeps
    // stoi in range.
    if (start < end && end - start <= 5) port_ = std::stoi(line.substr(start, end - start));
}

std::string FixtureServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace kvn::test
