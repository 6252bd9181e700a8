#pragma once
// What several benchmarks share: a fixture server in a child process, the
// CPU time and resident memory of this process or another, frame-time
// figures, and small file and shell helpers.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kvn::bench {

// A child process (in a process group of its own) whose first output line
// ends in its port, as the fixture servers print "PORT <n>"; port stays -1
// when no such line came.
struct Child {
    pid_t pid = -1;
    int port = -1;
    explicit Child(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            dup2(fds[1], 1);
            close(fds[0]);
            std::vector<char*> a;
            for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execvp(a[0], a.data());
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        size_t sp = line.rfind(' ');
        if (sp != std::string::npos) port = std::atoi(line.c_str() + sp + 1);
    }
    ~Child() {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// User and system CPU seconds of a usage record.
inline double cpuSeconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// This process's CPU seconds so far.
inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

// This process's resident memory in KB (-1 when unknown).
inline long residentKB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

inline std::string readWholeFile(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// User plus system CPU seconds of a process so far, from /proc (-1 when it
// has gone).
inline double processCpuSeconds(pid_t pid) {
    const std::string text = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) ut = std::stoull(field);
        if (i == 15) st = std::stoull(field);
    }
    return double(ut + st) / double(sysconf(_SC_CLK_TCK));
}

// Resident memory in MB of a process (-1 when it has gone).
inline double processResidentMB(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
    return -1;
}

// Whether a shell command exits with status 0 (its output thrown away).
inline bool commandWorks(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The word in single quotes for a shell command line.
inline std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The whole number after "key": in a JSON text; -1 when there is none.
inline int jsonInt(const std::string& text, const std::string& key) {
    const auto at = text.find("\"" + key + "\"");
    if (at == std::string::npos) return -1;
    const auto colon = text.find(':', at);
    return colon == std::string::npos ? -1 : std::atoi(text.c_str() + colon + 1);
}

// Mean, median, 95th percentile and maximum of frame times in ms.
struct FrameTimes {
    size_t count = 0;
    double mean = 0, median = 0, p95 = 0, max = 0;
};

inline FrameTimes frameTimes(std::vector<double> ms) {
    FrameTimes t;
    if (ms.empty()) return t;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    t.count = ms.size();
    t.mean = sum / ms.size();
    t.median = ms[ms.size() / 2];
    t.p95 = ms[ms.size() * 95 / 100];
    t.max = ms.back();
    return t;
}

}  // namespace kvn::bench
