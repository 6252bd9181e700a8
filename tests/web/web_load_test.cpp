// Hostile or broken clients against the real server: half-sent requests and
// refused bodies free their workers within the head deadline, slow clients
// from one address leave the site to every other address, slow bodies and
// slow readers are cut at their limits while a fast download never is, a
// stop never holds the main loop for stalled clients, frees the port, and
// leaves no socket behind. 127.0.0.1 and 127.0.0.2 are both this machine,
// so they serve as two client addresses.
#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/WebFixture.h"
#include "platform/foundation/Files.h"

using namespace kvn;
using namespace kvn::test;
namespace fs = std::filesystem;
using LoadClock = std::chrono::steady_clock;

namespace {

// The server's limit for a request's head (MongooseDaemon).
constexpr double kHeadDeadline = 3.0;

double since(LoadClock::time_point t0) { return std::chrono::duration<double>(LoadClock::now() - t0).count(); }

constexpr uint32_t kOtherAddress = (127u << 24) | 2;  // 127.0.0.2

// A blocking loopback connection to the server at 127.0.0.1, from the
// loopback address from; rcvbuf > 0 keeps the client's receive buffer small
// (a download that stalls at once). -1 when refused.
int connectTo(int port, int rcvbuf = 0, uint32_t from = INADDR_LOOPBACK) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    if (bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
        close(s);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void sendText(int fd, const std::string& text) { (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Reads until the server closes the connection or the deadline passes;
// true when it closed. out collects what arrived.
bool readUntilClosed(int fd, LoadClock::time_point deadline, std::string* out = nullptr) {
    char buf[16384];
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LoadClock::now()).count());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        if (out) out->append(buf, size_t(n));
    }
}

const std::string kHalfSent = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Waiting: ";

std::vector<int> openHalfSent(int port, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int fd = connectTo(port);
        if (fd < 0) continue;
        sendText(fd, kHalfSent);
        fds.push_back(fd);
    }
    return fds;
}

void closeAll(std::vector<int>& fds) {
    for (int fd : fds) close(fd);
    fds.clear();
}

// A normal visitor: the stations page, timed.
struct Visit {
    int status = 0;
    double seconds = 0;
};
Visit visit(int port) {
    auto t0 = LoadClock::now();
    HttpAnswer a = rawHttp(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return {a.status, since(t0)};
}

int countSockets() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (struct dirent* e = readdir(d)) {
        char link[300], target[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
        ssize_t len = readlink(link, target, sizeof target - 1);
        if (len > 0 && std::strncmp(target, "socket:", 7) == 0) ++n;
    }
    closedir(d);
    return n;
}

// Sockets of this process whose own port is port (accepted connections).
int socketsOnLocalPort(int port) {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (struct dirent* e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (e->d_name[0] == '.' || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) continue;
        if (a.sin_family == AF_INET && ntohs(a.sin_port) == port) ++n;
    }
    closedir(d);
    return n;
}

}  // namespace

TEST(WebLoad, HalfSentRequestsHoldNoWorkerPastTheHeadDeadline) {
    WebFixture f;
    f.startServer();
    int port = f.port();
    // More slow clients than workers: the rest wait in the queue and backlog.
    std::vector<int> slow = openHalfSent(port, 150);
    ASSERT_EQ(slow.size(), 150u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    Visit during = whileMainRuns([&] { return visit(port); });
    EXPECT_EQ(during.status, 200);
    // Quietly just over the head deadline (the first half-sent request's
    // worker is freed then); a worker held past it would never free.
    std::printf("a page behind 150 half-sent requests: %.3f s\n", during.seconds);
    EXPECT_LT(during.seconds, 3 * kHeadDeadline + 1.0);

    // Every slow client is cut off by the server itself.
    auto deadline = LoadClock::now() + std::chrono::milliseconds(int((3 * kHeadDeadline + 2) * 1000));
    int closed = 0;
    for (int fd : slow) closed += readUntilClosed(fd, deadline);
    EXPECT_EQ(closed, 150);
    closeAll(slow);

    Visit after = whileMainRuns([&] { return visit(port); });
    EXPECT_EQ(after.status, 200);
    EXPECT_LT(after.seconds, 1.0);
}

// The client keeps its body coming, a byte every 100 ms: a server that read
// on (the library drains an unread body) would never close these.
TEST(WebLoad, RefusedBodiesCloseTheirConnectionsAtOnce) {
    WebFixture f;
    f.startServer();
    int port = f.port();
    const std::string head =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 104857600\r\n\r\n" + std::string(1000, 'a');
    std::vector<int> big;
    for (int i = 0; i < 100; ++i) {
        int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        sendText(fd, head);
        big.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (int fd : big) (void)send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto t0 = LoadClock::now();
    Visit during = whileMainRuns([&] { return visit(port); });
    EXPECT_EQ(during.status, 200);
    std::printf("a page during 100 refused bodies: %.3f s\n", during.seconds);
    EXPECT_LT(during.seconds, 10.0);

    int refused = 0, closed = 0;
    for (int fd : big) {
        std::string got;
        closed += readUntilClosed(fd, t0 + std::chrono::seconds(15), &got);
        refused += got.compare(0, 12, "HTTP/1.1 413") == 0;
    }
    std::printf("100 refused bodies closed after %.3f s\n", since(t0));
    stop = true;
    trickle.join();
    EXPECT_EQ(refused, 100);
    EXPECT_EQ(closed, 100);
    closeAll(big);
    EXPECT_TRUE(f.usm->stationsArray().empty());
}

namespace {

// A recording far larger than the socket buffers, listed at start.
std::string addBigRecording(WebFixture& f, const std::string& name, size_t extraBytes) {
    std::string path = f.addRecordingFile(name);
    std::string bytes = *files::readFile(path);
    bytes.append(extraBytes, '\0');
    files::writeFileAtomically(path, bytes);
    return path;
}

const std::string kBigName = "01.01.2026 10:00 - Big.mp3";
const std::string kBigPath = "/Documents/01.01.2026%2010%3A00%20-%20Big.mp3";

std::string getRequest(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Reads a whole answer at about bytesPerSecond (0: as fast as it comes);
// the bytes that arrived before the server closed the connection.
size_t readAt(int fd, double bytesPerSecond, double maxSeconds) {
    auto t0 = LoadClock::now();
    size_t total = 0;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        if (since(t0) > maxSeconds) break;
        size_t want = buf.size();
        if (bytesPerSecond > 0) {
            double due = total / bytesPerSecond - since(t0);
            if (due > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(due, 0.1)));
            if (total / bytesPerSecond > since(t0)) continue;
            want = std::min(want, size_t(std::max(1.0, bytesPerSecond / 10)));
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buf.data(), want, 0);
        if (n <= 0) break;
        total += size_t(n);
    }
    return total;
}

}  // namespace

// Two attacks, each from one address (127.0.0.2), with the real figures: 100
// slow requests, as many as the server has workers. A page from another
// address is still answered at once: the attacker holds its 16 requests and
// the rest are refused (503) at once.
TEST(WebLoad, SlowClientsFromOneAddressLeaveTheSiteToOthers) {
    struct Attack {
        const char* name;
        std::string request;
        bool reads;  // true: reads its answer at 1 KiB/s; false: sends its body at 1 byte/s
    };
    const std::vector<Attack> attacks = {
        {"100 POSTs of 60,000 bytes at 1 byte/s",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 60000\r\n\r\nstname=",
         false},
        {"100 downloads of a 24 MB recording read at 1 KiB/s", getRequest(kBigPath), true},
    };
    const web::ServingLimits limits;
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        WebFixture f;
        addBigRecording(f, kBigName, 24u << 20);
        f.startServer();
        int port = f.port();
        std::vector<int> socks;
        for (int i = 0; i < limits.workers; ++i) {
            int fd = connectTo(port, 0, kOtherAddress);
            ASSERT_GE(fd, 0);
            sendText(fd, attack.request);
            socks.push_back(fd);
        }
        std::atomic<bool> stop{false};
        std::mutex answeredMutex;
        std::vector<bool> answered(socks.size(), false);  // guarded by answeredMutex
        std::atomic<int> refusedBusy{0};
        std::thread attacker([&] {
            // Once a second: a byte to every socket, or 1 KiB read from it;
            // an answer of 503 (the head of a refused one) is noted.
            char buf[1024];
            while (!stop) {
                for (size_t i = 0; i < socks.size(); ++i) {
                    if (attack.reads) {
                        ssize_t n = recv(socks[i], buf, sizeof buf, MSG_DONTWAIT);
                        std::lock_guard<std::mutex> lock(answeredMutex);
                        if (n > 12 && !answered[i]) {
                            answered[i] = true;
                            refusedBusy += std::memcmp(buf, "HTTP/1.1 503", 12) == 0;
                        }
                    } else {
                        (void)send(socks[i], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                        ssize_t n = recv(socks[i], buf, sizeof buf, MSG_DONTWAIT);
                        std::lock_guard<std::mutex> lock(answeredMutex);
                        if (n > 12 && !answered[i]) {
                            answered[i] = true;
                            refusedBusy += std::memcmp(buf, "HTTP/1.1 503", 12) == 0;
                        }
                    }
                }
                for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });

        // Another address: a page, and a download at full speed, whole.
        struct Other {
            Visit page;
            HttpAnswer download;
        };
        Other other = whileMainRuns([&] {
            Other o;
            o.page = visit(port);
            o.download = rawHttp(port, getRequest(kBigPath));
            return o;
        });
        std::printf("%s: a page from another address in %.3f s\n", attack.name, other.page.seconds);
        EXPECT_EQ(other.page.status, 200);
        EXPECT_LT(other.page.seconds, 10.0);
        EXPECT_EQ(other.download.status, 200);
        EXPECT_EQ(other.download.body.size(), fs::file_size(f.documents() + "/" + kBigName));

        // The attacker got its share and no more: the others were refused.
        auto until = LoadClock::now() + std::chrono::seconds(30);
        while (refusedBusy.load() < limits.workers - limits.perAddress && LoadClock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(refusedBusy.load(), limits.workers - limits.perAddress);
        stop = true;
        attacker.join();
        closeAll(socks);
    }
}

// Shortened figures: a body that trickles in is answered 408 at its
// deadline, a download read at 1 KiB/s is cut, and one read at a LAN's pace
// through many rate windows arrives whole.
TEST(WebLoad, SlowBodiesAndSlowReadersAreCutButAFastDownloadNeverIs) {
    WebFixture f;
    const size_t size = 8u << 20;
    addBigRecording(f, kBigName, size);
    web::ServingLimits limits;
    limits.bodySeconds = 1;
    limits.rateWindowSeconds = 0.5;
    f.startServer();
    f.daemon->stopMongooseDaemon();
    f.daemon->setLimits(limits);
    ASSERT_TRUE(f.daemon->startHTTP("127.0.0.1:0"));
    int port = f.port();
    const size_t fileSize = fs::file_size(f.documents() + "/" + kBigName);

    struct Result {
        std::string bodyAnswer;
        double bodySeconds = 0;
        size_t slowBytes = 0;
        double slowSeconds = 0;
        size_t fastBytes = 0;
        double fastSeconds = 0;
    };
    Result r = whileMainRuns([&] {
        Result out;
        std::thread body([&] {
            int fd = connectTo(port);
            auto t0 = LoadClock::now();
            sendText(fd, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 60000\r\n\r\n");
            for (;;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) break;
                (void)send(fd, "a", 1, MSG_NOSIGNAL);
                if (since(t0) > 30) break;
            }
            readUntilClosed(fd, LoadClock::now() + std::chrono::seconds(10), &out.bodyAnswer);
            out.bodySeconds = since(t0);
            close(fd);
        });
        std::thread slow([&] {
            int fd = connectTo(port, 4096);
            auto t0 = LoadClock::now();
            sendText(fd, getRequest(kBigPath));
            out.slowBytes = readAt(fd, 1024, 30);
            out.slowSeconds = since(t0);
            close(fd);
        });
        std::thread fast([&] {
            int fd = connectTo(port);
            auto t0 = LoadClock::now();
            sendText(fd, getRequest(kBigPath));
            // About 2.5 MB/s: a slow LAN, through several rate windows.
            out.fastBytes = readAt(fd, 2.5e6, 60);
            out.fastSeconds = since(t0);
            close(fd);
        });
        body.join();
        slow.join();
        fast.join();
        return out;
    });
    std::printf("slow body answered after %.2f s; 1 KiB/s reader cut after %.2f s (%zu bytes); "
                "fast reader: %zu bytes in %.2f s\n",
                r.bodySeconds, r.slowSeconds, r.slowBytes, r.fastBytes, r.fastSeconds);
    EXPECT_EQ(r.bodyAnswer.compare(0, 12, "HTTP/1.1 408"), 0) << r.bodyAnswer;
    EXPECT_GE(r.bodySeconds, limits.bodySeconds);
    EXPECT_LT(r.bodySeconds, 10 * limits.bodySeconds + 5);
    EXPECT_LT(r.slowBytes, fileSize);
    EXPECT_LT(r.slowSeconds, 25.0);
    EXPECT_GT(r.fastBytes, fileSize);  // the headers and the whole file
    EXPECT_TRUE(f.usm->stationsArray().empty());
}

TEST(WebLoad, StopReturnsAtOnceWithStalledClientsAndFreesThePort) {
    WebFixture f;
    // A recording far larger than the socket buffers: its downloads stall.
    std::string big = f.addRecordingFile("01.01.2026 10:00 - Big.mp3");
    {
        std::string bytes = *files::readFile(big);
        bytes.append(24u << 20, '\0');
        files::writeFileAtomically(big, bytes);
    }
    f.startServer();
    ASSERT_EQ(f.rm->recordingsList().size(), 1u);
    int port = f.port();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<int> stalled;
        for (int i = 0; i < 60; ++i) {
            // Each from an address of its own, as many computers: one
            // address may hold only a few workers.
            int fd = connectTo(port, 4096, (127u << 24) | (1u << 16) | uint32_t(i + 1));
            ASSERT_GE(fd, 0);
            sendText(fd, "GET /Documents/01.01.2026%2010%3A00%20-%20Big.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            stalled.push_back(fd);
        }
        std::vector<int> half = openHalfSent(port, 30);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        RunLoop::main().resetLongestTask();
        auto t0 = LoadClock::now();
        RunLoop::main().post([&] { f.daemon->stopMongooseDaemon(); });
        RunLoop::main().runPending();
        double seconds = since(t0);
        // Quietly a few milliseconds; waiting for the stalled workers would
        // take the library's poll quantum (seconds).
        std::printf("stop with stalled clients: %.3f s\n", seconds);
        EXPECT_LT(seconds, 1.0);
        EXPECT_LT(RunLoop::main().longestTaskSeconds(), 1.0);
        EXPECT_FALSE(f.daemon->isRunning());
        // The listener is closed when stop returns.
        int late = connectTo(port);
        EXPECT_LT(late, 0);
        if (late >= 0) close(late);

        // The next start waits for the teardown and gets the same port.
        ASSERT_TRUE(f.daemon->startHTTP("127.0.0.1:" + std::to_string(port)));
        Visit again = whileMainRuns([&] { return visit(port); });
        EXPECT_EQ(again.status, 200);
        closeAll(stalled);
        closeAll(half);
    }
}

TEST(WebLoad, NoSocketOutlivesTheServer) {
    WebFixture f;
    f.startServer();
    f.daemon->stopMongooseDaemon();
    f.daemon->waitForTeardown();
    const int before = countSockets();

    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(f.daemon->startHTTP("127.0.0.1:0"));
        int port = f.daemon->port();
        // Every worker busy, then connections queued behind them.
        std::vector<int> clients = openHalfSent(port, 140);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        f.daemon->stopMongooseDaemon();
        f.daemon->waitForTeardown();
        closeAll(clients);
        EXPECT_EQ(socketsOnLocalPort(port), 0);
        EXPECT_EQ(countSockets(), before);
    }
}

// Why the server closes what the library leaves: the library's own stop
// never closes connections it had accepted but not handed to a worker yet
// (they stay in CLOSE-WAIT for the life of the process). Plain library calls,
// one worker held by a half-sent request, three connections queued.
TEST(WebLoad, TheLibrarysOwnStopLeavesQueuedConnectionsOpen) {
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "1", "request_timeout_ms", "10000",
                             nullptr};
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    mg_context* ctx = mg_start(&callbacks, nullptr, options);
    ASSERT_NE(ctx, nullptr);
    mg_server_port sp[1];
    ASSERT_EQ(mg_get_server_ports(ctx, 1, sp), 1);
    int port = sp[0].port;
    std::vector<int> clients = openHalfSent(port, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The listener's poll is woken by a last connection, as the library
    // checks for the stop only between polls.
    std::thread stopper([ctx] { mg_stop(ctx); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int knock = connectTo(port);
    stopper.join();
    if (knock >= 0) close(knock);
    closeAll(clients);
    int leaked = socketsOnLocalPort(port);
    EXPECT_GE(leaked, 3) << "the library now closes its queued connections at stop; "
                            "MongooseDaemon's own clean-up of them may go";
    // Tidy up after the library.
    DIR* d = opendir("/proc/self/fd");
    std::vector<int> fds;
    while (struct dirent* e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (e->d_name[0] != '.' && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
            a.sin_family == AF_INET && ntohs(a.sin_port) == port)
            fds.push_back(fd);
    }
    closedir(d);
    for (int fd : fds) close(fd);
}
