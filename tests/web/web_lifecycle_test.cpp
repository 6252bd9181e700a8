// Starting and stopping the server: the port is given back, a taken port is
// reported, and stopping never waits for a request that waits for the main loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/WebFixture.h"

using namespace kvn;
using namespace kvn::test;

TEST(WebLifecycle, StartStopStartOnTheSamePort) {
    WebFixture f;
    f.startServer();
    int port = f.port();
    auto first = whileMainRuns([&] { return rawHttp(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    EXPECT_EQ(first.status, 200);

    f.daemon->stopMongooseDaemon();
    EXPECT_FALSE(f.daemon->isRunning());
    EXPECT_EQ(f.daemon->ctx(), nullptr);
    auto refused = rawHttp(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_FALSE(refused.ok);

    ASSERT_TRUE(f.daemon->startHTTP("127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(f.daemon->port(), port);
    auto again = whileMainRuns([&] { return rawHttp(port, "GET /records HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    EXPECT_EQ(again.status, 200);
}

TEST(WebLifecycle, ABusyPortFailsTheStartWithAConsoleLine) {
    OccupiedPort busy;
    ASSERT_NE(busy.port(), 0);
    int port = busy.port();

    WebFixture f;
    f.startServer();
    testing::internal::CaptureStderr();
    bool started = f.daemon->startHTTP("127.0.0.1:" + std::to_string(port));
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    EXPECT_FALSE(f.daemon->isRunning());
    EXPECT_NE(console.find("cannot listen"), std::string::npos) << console;
}

TEST(WebLifecycle, StopReleasesARequestWaitingForTheMainLoop) {
    WebFixture f;
    f.addRecordingFile("01.01.2026 10:00 - Kept.mp3");
    f.startServer();
    int port = f.port();
    // The main loop is not run here: the post's action waits for it.
    HttpAnswer answer;
    std::thread client([&] {
        answer = rawHttp(port,
                         "POST /records HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 5\r\n\r\ndel=0");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // let the request reach its worker

    auto t0 = std::chrono::steady_clock::now();
    f.daemon->stopMongooseDaemon();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    client.join();
    EXPECT_LT(seconds, 3.0);
    // The request fails: a 503, or the connection closes without an answer.
    EXPECT_TRUE(answer.status == 503 || !answer.ok) << answer.status;
    // The abandoned action never runs later.
    RunLoop::main().runPending();
    f.daemon->waitForTeardown();
    RunLoop::main().runPending();
    EXPECT_FALSE(f.daemon->isRunning());
    EXPECT_EQ(f.rm->recordingsList().size(), 1u);
}

TEST(WebLifecycle, LocalAddressIsARealIPv4AddressOrNone) {
    testing::internal::CaptureStderr();
    auto address = MongooseDaemon::localIPAddress();
    testing::internal::GetCapturedStderr();
    if (!address) return;  // a machine with no network address at all
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, address->c_str(), &a), 1) << *address;
    EXPECT_NE(address->rfind("127.", 0), 0u) << *address;
}
