// Hostile or broken clients against the real server: half-sent requests and
// refused bodies free their workers within the head deadline, a stop never
// holds the main loop for stalled clients, frees the port, and leaves no
// socket behind.
#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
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

// A blocking loopback connection; rcvbuf > 0 keeps the client's receive
// buffer small (a download that stalls at once). -1 when refused.
int connectTo(int port, int rcvbuf = 0) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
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
    EXPECT_LT(during.seconds, kHeadDeadline + 1.0);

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
    auto t0 = LoadClock::now();
    Visit during = whileMainRuns([&] { return visit(port); });
    EXPECT_EQ(during.status, 200);
    EXPECT_LT(during.seconds, 1.0);

    int refused = 0, closed = 0;
    for (int fd : big) {
        std::string got;
        closed += readUntilClosed(fd, t0 + std::chrono::milliseconds(1500), &got);
        refused += got.compare(0, 12, "HTTP/1.1 413") == 0;
    }
    EXPECT_EQ(refused, 100);
    EXPECT_EQ(closed, 100);
    closeAll(big);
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
            int fd = connectTo(port, 4096);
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
        EXPECT_LT(seconds, 0.05);
        EXPECT_LT(RunLoop::main().longestTaskSeconds(), 0.05);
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
