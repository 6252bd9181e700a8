// Load on the web-management site: requests per second and p99 latency of
// "/records" with 100 recordings and of a 2 MB recording download, and the
// main loop's longest task while 100 clients hit the pages at once.
//
// The server runs in this process with its main loop on the main thread, as
// in the application; the clients run in a second process (this program
// started again with --client) on loopback. The clients stand for browsers
// on other computers: they run at the server workers' own lower priority, so
// that their CPU use does not outrank the server they measure.
//
// Goal: "/records" with 100 recordings at 100 concurrent clients answers
// with p99 <= 20 ms, and the main loop's longest task stays under 50 ms
// while it runs (pages are built from a published snapshot; workers never
// wait for the main loop to read).
//
// usage: web_bench            (prints one line per scenario)
//        web_bench records    (only "/records" at 100 concurrent clients)
//        web_bench attack     (slow clients from one address, see below)
//        web_bench compare OTHER [ROUNDS]
//                             (this build against another build's web_bench,
//                             see below)
//
// The compare mode: this program and OTHER (an older build, say) each run
// every scenario in a process of its own, in turns (which one goes first
// alternates from round to round, 5 rounds unless told), and the "/records"
// figures at 100 concurrent clients are printed for each run and as the
// median of each side: on a shared machine only figures taken side by side
// compare.
//
// The attack mode: two attacks, each from one address (127.0.0.2), while a
// visitor from another address (127.0.0.1) asks for the stations page once a
// second: 100 POSTs each declaring 60,000 bytes and sending 1 byte a second,
// and 100 clients reading a 19 MB recording at 1 KiB a second. Goal: every
// page answers within 1 s during either attack, and a download at loopback
// speed (a LAN stands for it) arrives whole meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "core/UserStationsManager.h"
#include "engine/PlayerProtocol.h"
#include "engine/Recorder.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "web/MongooseDaemon.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace kvn;

namespace {

using Clock = std::chrono::steady_clock;

// ---- client side (second process) -------------------------------------------

// One GET on a fresh connection (the server closes after each answer) from
// the loopback address from (host order); returns the bytes received, or -1.
long getOnce(int port, const std::string& path, uint32_t from) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    if (bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) { close(s); return -1; }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) { close(s); return -1; }
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(s, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) { close(s); return -1; }
    static thread_local std::vector<char> buf(1 << 16);
    long total = 0;
    bool okStatus = false;
    for (;;) {
        ssize_t n = recv(s, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (total == 0) okStatus = n > 12 && std::memcmp(buf.data() + 9, "200", 3) == 0;
        total += n;
    }
    close(s);
    return okStatus ? total : -1;
}

int clientMain(int port, const std::string& path, int requests, int concurrency) {
    setpriority(PRIO_PROCESS, 0, 10);
    std::vector<double> lat;
    std::mutex m;
    std::atomic<int> next{0}, errors{0};
    std::atomic<long long> bytes{0};
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < concurrency; ++c) {
        // Each client its own address, as browsers on other computers (the
        // server lets one address have only a few requests at once).
        const uint32_t from = (127u << 24) | (3u << 16) | uint32_t(c + 1);
        threads.emplace_back([&, from] {
            std::vector<double> mine;
            while (next.fetch_add(1) < requests) {
                auto s = Clock::now();
                long n = getOnce(port, path, from);
                mine.push_back(std::chrono::duration<double>(Clock::now() - s).count());
                if (n < 0) ++errors; else bytes += n;
            }
            std::lock_guard<std::mutex> l(m);
            lat.insert(lat.end(), mine.begin(), mine.end());
        });
    }
    for (auto& t : threads) t.join();
    double total = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) { return lat.empty() ? 0 : lat[std::min(lat.size() - 1, size_t(p * lat.size()))]; };
    std::printf("%d %.3f %.6f %.6f %lld %d\n", int(lat.size()), total, pct(0.50), pct(0.99), bytes.load(),
                errors.load());
    return 0;
}

// ---- server side -----------------------------------------------------------

struct ClientResult {
    int count = 0;
    double seconds = 0, p50 = 0, p99 = 0;
    long long bytes = 0;
    int errors = 0;
};

// Starts the client process and runs the main loop until it ends.
ClientResult runClients(int port, const std::string& path, int requests, int concurrency) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<std::string> args = {self, "--client", std::to_string(port), path, std::to_string(requests),
                                     std::to_string(concurrency)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::atomic<bool> exited{false};
    std::string out;
    std::thread reader([&] {
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        int status;
        waitpid(pid, &status, 0);
        exited = true;
        RunLoop::main().post([] {});
    });
    RunLoop::main().runUntil([&] { return exited.load(); }, 600);
    reader.join();
    close(fds[0]);
    ClientResult r;
    std::sscanf(out.c_str(), "%d %lf %lf %lf %lld %d", &r.count, &r.seconds, &r.p50, &r.p99, &r.bytes, &r.errors);
    return r;
}

// The CPU seconds of the ended client processes so far.
double childrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return bench::cpuSeconds(u);
}

void report(const char* what, const ClientResult& r) {
    std::printf("%-44s %6d req  %8.1f req/s  p50 %7.2f ms  p99 %7.2f ms  %7.1f MB/s  errors %d\n", what, r.count,
                r.count / std::max(r.seconds, 1e-9), r.p50 * 1000, r.p99 * 1000,
                r.bytes / 1e6 / std::max(r.seconds, 1e-9), r.errors);
}

// Measures the page work the main loop does for each request.
class TimedData : public web::WebPageData {
public:
    explicit TimedData(std::shared_ptr<web::WebPageData> d) : d_(std::move(d)) {}
    template <class F>
    auto timed(F f) {
        auto t0 = Clock::now();
        auto r = f();
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - t0).count());
        return r;
    }
    web::RecordList records() override { return timed([&] { return d_->records(); }); }
    void deleteRecord(int p) override { d_->deleteRecord(p); }
    std::vector<web::StationEntry> stations() override { return timed([&] { return d_->stations(); }); }
    void applyStationPost(const web::StationPost& p) override { d_->applyStationPost(p); }
    double longest = 0;  // main loop only

private:
    std::shared_ptr<web::WebPageData> d_;
};

class NoSource : public RecordingSource {
public:
    uint32_t fileTypeHint() override { return FileTypeHintNone; }
    AudioStreamBasicDescription audioFormat() override { return {}; }
    std::optional<std::string> stationName() override { return std::nullopt; }
};

int run(const std::string& ffmpeg, bool only100) {
    std::string root = fs::temp_directory_path() / ("kvn-web-bench-" + std::to_string(getpid()));
    std::string docs = root + "/home/Documents";
    fs::create_directories(docs);
    paths::setHome(root + "/home");
    std::string small = root + "/small.mp3", big = root + "/big.mp3";
    std::string mk1 = ffmpeg + " -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=3 -b:a 32k -y '" + small + "'";
    std::string mk2 = ffmpeg + " -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=125 -b:a 128k -y '" + big + "'";
    if (std::system(mk1.c_str()) != 0 || std::system(mk2.c_str()) != 0) {
        std::fprintf(stderr, "web_bench: the ffmpeg command is needed\n");
        return 1;
    }
    char name[128];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(name, sizeof name, "/01.01.2026 10:%02d - Станция <%d> & Co.mp3", i % 60, i);
        fs::copy_file(small, docs + name);
    }
    fs::copy_file(big, docs + "/02.01.2026 12:00 - Big.mp3");

    RunLoop::main().adoptCurrentThread();
    Recorder recorder;
    auto rm = std::make_shared<RecordingsManager>(docs, std::make_shared<NoSource>(), recorder);
    auto usm = std::make_shared<UserStationsManager>(docs + "/userstations.plist",
                                                     UserStationsManager::CustomCategoryProvider{});
    auto data = std::make_shared<TimedData>(
        web::makeManagerPageData(usm, rm, [](double) { return std::shared_ptr<Station>(); }));
    auto daemon = std::make_shared<MongooseDaemon>("Kalvetrin", std::string(KVN_SOURCE_DIR) + "/resources/web", data);
    if (!daemon->startHTTP("127.0.0.1:0")) return 1;
    int port = daemon->port();
    std::printf("web_bench: %zu recordings, big file %.2f MB, port %d\n", rm->recordingsList().size(),
                fs::file_size(big) / 1e6, port);

    runClients(port, "/records", 50, 4);  // warm-up
    if (!only100) {
    report("/records (100 recordings), 8 clients", runClients(port, "/records", 3000, 8));
    report("/records (100 recordings), 1 client", runClients(port, "/records", 500, 1));
    report("2 MB download, 4 clients", runClients(port, "/Documents/02.01.2026%2012%3A00%20-%20Big.mp3", 300, 4));
    report("2 MB download, 1 client", runClients(port, "/Documents/02.01.2026%2012%3A00%20-%20Big.mp3", 100, 1));
    }
    for (const char* path : {"/records", "/"}) {
        if (only100 && std::string(path) != "/records") continue;
        RunLoop::main().resetLongestTask();
        data->longest = 0;
        std::string what = std::string(path) + ", 100 concurrent clients";
        double cpu0 = bench::cpuSeconds(), clientCpu0 = childrenCpuSeconds();
        ClientResult r = runClients(port, path, 5000, 100);
        double cpu = bench::cpuSeconds() - cpu0, clientCpu = childrenCpuSeconds() - clientCpu0;
        report(what.c_str(), r);
        std::printf("  CPU per request: server %.0f us, clients %.0f us\n", cpu / std::max(r.count, 1) * 1e6,
                    clientCpu / std::max(r.count, 1) * 1e6);
        double longest = RunLoop::main().longestTaskSeconds();
        std::printf("  main loop: longest task %.2f ms (the page's own work on it: longest %.3f ms)\n",
                    longest * 1000, data->longest * 1000);
        if (std::string(path) == "/records")
            std::printf("  goal p99 <= 20 ms and longest main-loop task < 50 ms: %s\n",
                        r.p99 <= 0.020 && longest < 0.050 && r.errors == 0 ? "met" : "NOT met");
    }

    daemon->stopMongooseDaemon();
    RunLoop::main().runPending();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}


// ---- attack mode -----------------------------------------------------------

// A connection from the loopback address from (host order) to the server.
int connectFrom(uint32_t from, int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// One request from 127.0.0.1: seconds until the whole answer arrived and
// its byte count; seconds < 0 when none came within the timeout.
std::pair<double, long> timedGet(int port, const std::string& path, int timeoutSeconds) {
    auto t0 = Clock::now();
    int s = connectFrom(INADDR_LOOPBACK, port);
    if (s < 0) return {-1, 0};
    timeval tv{timeoutSeconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(s, req.data(), req.size(), MSG_NOSIGNAL);
    std::vector<char> buf(1 << 16);
    long total = 0;
    bool ok = false;
    for (;;) {
        ssize_t n = recv(s, buf.data(), buf.size(), 0);
        if (n < 0) { total = -1; break; }
        if (n == 0) break;
        if (total == 0) ok = n > 12 && std::memcmp(buf.data() + 9, "200", 3) == 0;
        total += n;
    }
    close(s);
    if (total < 0 || !ok) return {-1, 0};
    return {std::chrono::duration<double>(Clock::now() - t0).count(), total};
}

// The server's own sockets (this process's, on port) connected to from.
int serverSideConnections(int port, uint32_t from) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(e.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != port)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 && ntohl(peer.sin_addr.s_addr) == from) ++n;
    }
    return n;
}

// Runs one attack from 127.0.0.2 for seconds, with a page request from
// 127.0.0.1 each second and one full download; prints the figures.
void runAttack(const char* what, int port, const std::string& attackRequest, bool reads, double seconds,
               const std::string& downloadPath) {
    const uint32_t attacker = (127u << 24) | 2;
    std::vector<int> socks;
    for (int i = 0; i < 100; ++i) {
        int s = connectFrom(attacker, port);
        if (s < 0) continue;
        send(s, attackRequest.data(), attackRequest.size(), MSG_NOSIGNAL);
        socks.push_back(s);
    }
    std::atomic<bool> stop{false};
    // What became of each attacking connection (trickle thread only until joined).
    std::vector<int> answered(socks.size(), 0);  // 0 open, else the status that came
    std::vector<bool> ended(socks.size(), false);
    auto attackStart = Clock::now();
    std::thread trickle([&] {
        // Once a second: one byte to every socket, or 1 KiB read from each;
        // a status line or the server's close is noted.
        char buf[1024];
        while (!stop) {
            for (size_t i = 0; i < socks.size(); ++i) {
                if (ended[i]) continue;
                if (!reads) (void)send(socks[i], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                for (int k = 0; k < (reads ? 1 : 4); ++k) {
                    ssize_t n = recv(socks[i], buf, sizeof buf, MSG_DONTWAIT);
                    if (n > 12 && !answered[i] && std::memcmp(buf, "HTTP/1.1 ", 9) == 0) answered[i] = std::atoi(buf + 9);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        ended[i] = true;
                        break;
                    }
                    if (n < 0) break;
                }
            }
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<double> pages;
    int unanswered = 0;
    double heldUntil = -1;  // visitor thread until joined
    std::pair<double, long> download{-1, 0};
    std::atomic<bool> done{false};
    std::thread visitor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        std::thread downloader([&] { download = timedGet(port, downloadPath, 60); });
        while (Clock::now() < end) {
            auto next = Clock::now() + std::chrono::seconds(1);
            if (heldUntil < 0 && serverSideConnections(port, attacker) == 0)
                heldUntil = std::chrono::duration<double>(Clock::now() - attackStart).count();
            auto r = timedGet(port, "/", 60);
            if (r.first < 0) ++unanswered; else pages.push_back(r.first);
            std::this_thread::sleep_until(next);
        }
        downloader.join();
        done = true;
        RunLoop::main().post([] {});
    });
    RunLoop::main().runUntil([&] { return done.load(); }, seconds + 600);
    visitor.join();
    stop = true;
    trickle.join();
    for (int s : socks) close(s);
    std::sort(pages.begin(), pages.end());
    double worst = pages.empty() ? 0 : pages.back();
    std::printf("%-48s page answers %zu (none within 60 s: %d)  median %.1f ms  worst %.1f ms\n", what, pages.size(),
                unanswered, pages.empty() ? 0 : pages[pages.size() / 2] * 1000, worst * 1000);
    std::printf("  a download meanwhile: %s\n",
                download.first < 0 ? "cut or not answered"
                                   : (std::to_string(download.second / 1000000.0).substr(0, 5) + " MB in " +
                                      std::to_string(int(download.first * 1000)) + " ms, whole").c_str());
    int busy = 0;
    for (size_t i = 0; i < socks.size(); ++i) busy += answered[i] == 503;
    std::printf("  the attacker's %zu connections: %d refused at once (503); the server held the others until %s\n",
                socks.size(), busy,
                heldUntil < 0 ? "the end" : (std::to_string(int(heldUntil + 0.5)) + " s into the attack").c_str());
    std::printf("  goal: every page within 1 s: %s\n", unanswered == 0 && !pages.empty() && worst <= 1.0 ? "met" : "NOT met");
}

int attack(const std::string& ffmpeg) {
    std::string root = fs::temp_directory_path() / ("kvn-web-attack-" + std::to_string(getpid()));
    std::string docs = root + "/home/Documents";
    fs::create_directories(docs);
    paths::setHome(root + "/home");
    // A 19 MB recording: 20 minutes of 128 kbit/s.
    std::string big = docs + "/03.01.2026 12:00 - Long.mp3";
    std::string mk = ffmpeg + " -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=1190 -b:a 128k -y '" +
                     big + "'";
    if (std::system(mk.c_str()) != 0) {
        std::fprintf(stderr, "web_bench: the ffmpeg command is needed\n");
        return 1;
    }
    RunLoop::main().adoptCurrentThread();
    Recorder recorder;
    auto rm = std::make_shared<RecordingsManager>(docs, std::make_shared<NoSource>(), recorder);
    auto usm = std::make_shared<UserStationsManager>(docs + "/userstations.plist",
                                                     UserStationsManager::CustomCategoryProvider{});
    auto daemon = std::make_shared<MongooseDaemon>(
        "Kalvetrin", std::string(KVN_SOURCE_DIR) + "/resources/web",
        web::makeManagerPageData(usm, rm, [](double) { return std::shared_ptr<Station>(); }));
    if (!daemon->startHTTP("127.0.0.1:0")) return 1;
    int port = daemon->port();
    const std::string download = "/Documents/03.01.2026%2012%3A00%20-%20Long.mp3";
    std::printf("web_bench attack: recording %.1f MB, port %d\n", fs::file_size(big) / 1e6, port);
    const double seconds = 30;
    runAttack("100 POSTs of 60,000 bytes at 1 byte/s", port,
              "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 60000\r\n\r\n",
              false, seconds, download);
    // Let the first attack's workers go before the second.
    daemon->stopMongooseDaemon();
    daemon->waitForTeardown();
    if (!daemon->startHTTP("127.0.0.1:" + std::to_string(port))) return 1;
    runAttack("100 downloads of 19 MB read at 1 KiB/s", port,
              "GET " + download + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true, seconds, download);
    daemon->stopMongooseDaemon();
    RunLoop::main().runPending();
    daemon->waitForTeardown();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

// ---- compare mode ------------------------------------------------------------

struct RecordsFigures {
    bool ok = false;
    double rate = 0, p50 = 0, p99 = 0;
};

// Runs program (no arguments: every scenario) and takes the "/records" line
// at 100 concurrent clients from what it prints.
RecordsFigures runAndParse(const std::string& program) {
    RecordsFigures f;
    std::string cmd = "'" + program + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return f;
    char line[1024];
    const char* key = "/records, 100 concurrent clients";
    while (std::fgets(line, sizeof line, p)) {
        if (std::strncmp(line, key, std::strlen(key)) != 0) continue;
        const char* rate = std::strstr(line, "req  ");
        const char* p50 = std::strstr(line, "p50");
        const char* p99 = std::strstr(line, "p99");
        if (rate && p50 && p99) {
            f.rate = std::atof(rate + 5);
            f.p50 = std::atof(p50 + 3);
            f.p99 = std::atof(p99 + 3);
            f.ok = true;
        }
    }
    pclose(p);
    return f;
}

int compare(const std::string& other, int rounds) {
    std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<RecordsFigures> mine, theirs;
    std::printf("\"/records\" at 100 concurrent clients: this build (%s) against %s, %d rounds\n", self.c_str(),
                other.c_str(), rounds);
    std::printf("%-6s %-6s %12s %10s %10s\n", "round", "build", "req/s", "p50 ms", "p99 ms");
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < 2; ++k) {
            bool selfTurn = (i + k) % 2 == 1;  // the other build goes first in even rounds
            RecordsFigures f = runAndParse(selfTurn ? self : other);
            if (!f.ok) {
                std::fprintf(stderr, "web_bench: no \"/records\" figures from %s\n", (selfTurn ? self : other).c_str());
                return 1;
            }
            (selfTurn ? mine : theirs).push_back(f);
            std::printf("%-6d %-6s %12.1f %10.2f %10.2f\n", i + 1, selfTurn ? "this" : "other", f.rate, f.p50, f.p99);
            std::fflush(stdout);
        }
    }
    auto median = [](std::vector<RecordsFigures> v, double RecordsFigures::*field) {
        std::sort(v.begin(), v.end(), [&](const auto& a, const auto& b) { return a.*field < b.*field; });
        return v[v.size() / 2].*field;
    };
    for (auto [name, v] : {std::pair<const char*, std::vector<RecordsFigures>*>{"other", &theirs}, {"this", &mine}})
        std::printf("median %-6s %12.1f %10.2f %10.2f\n", name, median(*v, &RecordsFigures::rate),
                    median(*v, &RecordsFigures::p50), median(*v, &RecordsFigures::p99));
    int met = 0;
    for (const auto& f : mine) met += f.p99 <= 20.0;
    std::printf("this build: p99 <= 20 ms in %d of %d runs\n", met, rounds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "compare")
        return compare(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 5);
    if (argc == 6 && std::string(argv[1]) == "--client")
        return clientMain(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (argc == 2 && std::string(argv[1]) == "attack") return attack("ffmpeg");
    return run("ffmpeg", argc == 2 && std::string(argv[1]) == "records");
}
