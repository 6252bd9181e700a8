#pragma once
// Starts a loopback fixture server as a child process and stops it when the
// object goes away. The server must print its port on the first line of its
// standard output (the last number on that line counts, so both "8123" and
// "listening on 127.0.0.1:8123" work) and flush it. Later output is collected
// in the background so the child never blocks on a full pipe; stderr goes to
// the test's own stderr.
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kvn::test {

class Subprocess {
public:
    // argv[0] is looked up in PATH. Waits up to startTimeoutSeconds for the
    // first stdout line; ok() is false when none came (the child is then killed).
    Subprocess(std::vector<std::string> argv, double startTimeoutSeconds = 20);
    ~Subprocess();   // SIGTERM to its process group, then SIGKILL if it lingers
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }
    const std::string& firstLine() const { return firstLine_; }
    // Everything printed after the first line so far.
    std::string laterOutput() const;
    // Stops the child now (the destructor does it otherwise).
    void stop();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    bool ok_ = false;
    std::string firstLine_;
    mutable std::mutex m_;
    std::string later_;   // guarded by m_
    std::thread drain_;
};

class FixtureServer {
public:
    // script: a file in tests/fixtures (or an absolute path), run by python3 -u.
    explicit FixtureServer(const std::string& script, std::vector<std::string> args = {});
    bool ok() const { return proc_.ok() && port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path = "/") const;
    Subprocess& process() { return proc_; }
    const Subprocess& process() const { return proc_; }
    void stop() { proc_.stop(); }

private:
    static std::vector<std::string> argvFor(const std::string& script, std::vector<std::string> args);
    Subprocess proc_;
    int port_ = -1;
};

// Folder of the fixture scripts and files.
std::string fixturesDir();

}  // namespace kvn::test
