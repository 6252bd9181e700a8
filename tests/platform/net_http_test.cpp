// HTTP against a loopback fixture server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/foundation/Json.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Http.h"
#include "support/FixtureServer.h"
#include "support/MainLoop.h"

using namespace kvn;

namespace {
// All tests of the suite share one server, started before the first and deleted after the last.
// Each test checks in SetUp that it runs, so a failed start is reported by every test instead of
// showing up as odd transfer errors.
class HttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::FixtureServer("http_test_server.py"); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->ok()) << "fixture server did not start"; }
    static std::string url(const std::string& path) { return server_->url(path); }
    static http::Request get(const std::string& path) {
        http::Request r;
        r.url = url(path);
        // An upper limit, so that a hung transfer fails the test instead of blocking the run.
        // Tests about stalls set their own, shorter stallSeconds.
        r.timeoutSeconds = 20;
        return r;
    }
    static test::FixtureServer* server_;
};
test::FixtureServer* HttpTest::server_ = nullptr;
}  // namespace

TEST_F(HttpTest, FetchesBodyStatusAndHeaders) {
    auto r = http::perform(get("/hello"));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello world");
    // The two lookups use different spellings on purpose: header names are matched without regard
    // to case.
    EXPECT_EQ(r.headers.get("content-type"), "text/plain");
    EXPECT_EQ(r.headers.get("CONTENT-LENGTH"), "11");

    auto nf = http::perform(get("/status/404"));
    EXPECT_TRUE(nf.ok);   // a completed transfer, whatever the status
    EXPECT_EQ(nf.status, 404);
}

TEST_F(HttpTest, PostsBodyAndHeaders) {
    auto req = get("/echo");
    req.method = "POST";
    // In UTF-8 the six Cyrillic letters take two bytes each, so the body has 18 bytes but only 12
    // characters. A length counted in characters would cut it short.
    req.body = "a=1&b=Привет";
    // Sent as it stands, the line break in the second value would begin a header of its own.
    req.headers = {{"X-Test", "yes"}, {"X-Evil", "v\r\nX-Injected: 1"}};
    auto r = http::perform(req);
    ASSERT_TRUE(r.ok) << r.error;
    auto v = json::parse(r.body);
    // The lookups below go through `v`, so the test stops here if the reply is not JSON.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->find("method")->asString(), "POST");
    EXPECT_EQ(v->find("body")->asString(), "a=1&b=Привет");
    const Value* h = v->find("headers");
    EXPECT_EQ(h->find("X-Test")->asString(), "yes");
    EXPECT_EQ(h->find("X-Injected"), nullptr);   // header lines cannot be smuggled in
}

TEST_F(HttpTest, RedirectsAreFollowedUpToTheCap) {
    auto r = http::perform(get("/redirect/3"));
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "hello world");
    // The response names the address that finally answered, not the one asked for.
    EXPECT_EQ(r.effectiveUrl, url("/hello"));

    auto loop = http::perform(get("/redirect-loop"));
    EXPECT_FALSE(loop.ok);

    auto capped = get("/redirect/3");
    // One fewer than the three redirects on the way, so the last hop is refused and the request
    // fails.
    capped.maxRedirects = 2;
    EXPECT_FALSE(http::perform(capped).ok);
}

TEST_F(HttpTest, OnlyHttpSchemesAreFetched) {
    // Besides other schemes, the list has text without a scheme and an empty address. Each must
    // also give an error text.
    for (const char* u : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "mms://127.0.0.1/x",
                          "not an address", ""}) {
        http::Request req;
        req.url = u;
        auto r = http::perform(req);
        EXPECT_FALSE(r.ok) << u;
        EXPECT_FALSE(r.error.empty()) << u;
    }
    // A redirect to another scheme is refused too.
    auto r = http::perform(get("/redirect-scheme"));
    // Either outcome is accepted, a failed request or a reply that is not a 200. What counts is
    // that nothing from the other address arrives, hence the empty body.
    EXPECT_FALSE(r.ok && r.status == 200);
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpTest, StallsAndOversizedBodiesFail) {
    auto stall = get("/stall/100");
    // Far below the 20 seconds that get() allows in all, so it is the stall limit that ends the
    // request.
    stall.stallSeconds = 0.3;
    auto r = http::perform(stall);
    EXPECT_FALSE(r.ok);

    auto big = get("/bytes/100000");
    big.maxBodyBytes = 1000;
    auto b = http::perform(big);
    EXPECT_FALSE(b.ok);
    // A body over the limit is dropped as a whole, so a caller never takes the first 1000 bytes
    // for the complete reply.
    EXPECT_TRUE(b.body.empty());

    auto fits = get("/bytes/1000");
    // The limit is inclusive: a body of exactly 1000 bytes still passes.
    fits.maxBodyBytes = 1000;
    EXPECT_TRUE(http::perform(fits).ok);
}

TEST_F(HttpTest, AsyncCallbackRunsOnceOnTheMainLoopAfterTheCallReturned) {
    std::atomic<bool> returned{false};
    int calls = 0;
    bool onLoopThread = false, afterReturn = false;
    http::Response got;
    // -1 stands for "the callback never ran", which 0 could not be told from "ran before the start
    // handler".
    int starts = 0, startsBeforeDone = -1;
    auto handle = http::performAsync(
        get("/hello"),
        [&](const http::Response& r) {
            ++calls;
            startsBeforeDone = starts;
            afterReturn = returned.load();
            onLoopThread = RunLoop::main().isLoopThread();
            got = r;
        },
        [&] { ++starts; });
    // Set only after performAsync is back. A callback made from inside that call would see false
    // and fail the afterReturn check.
    returned = true;
    ASSERT_TRUE(handle);
    EXPECT_TRUE(test::runMainUntil([&] { return calls > 0; }, 20));
    // Runs the loop a little longer, so that a second callback would be counted.
    test::spinMain(0.1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(startsBeforeDone, 1);
    EXPECT_TRUE(afterReturn);
    EXPECT_TRUE(onLoopThread);
    EXPECT_EQ(got.body, "hello world");

    // A failing request calls back too.
    http::Request bad;
    bad.url = "file:///etc/hostname";
    bool failed = false;
    // The returned handle is dropped at once, and the callback is still expected: giving up the
    // handle does not cancel the request.
    http::performAsync(bad, [&](const http::Response& r) { failed = !r.ok; });
    EXPECT_TRUE(test::runMainUntil([&] { return failed; }, 20));
}

TEST_F(HttpTest, CancelSuppressesTheCallback) {
    int calls = 0;
    auto slow = http::performAsync(get("/slow-headers/200"), [&](const http::Response&) { ++calls; });
    slow->cancel();
    // A second request started later shows the worker pool has moved on.
    bool other = false;
    http::performAsync(get("/slow-headers/400"), [&](const http::Response&) { other = true; });
    EXPECT_TRUE(test::runMainUntil([&] { return other; }, 20));
    // Lets the loop deliver anything still queued before the count is checked.
    test::spinMain(0.05);
    EXPECT_EQ(calls, 0);

    // Cancelled after the transfer finished but before the main loop ran the callback.
    auto done = http::performAsync(get("/hello"), [&](const http::Response&) { ++calls; });
    // This thread sleeps instead of running the main loop, so the finished reply's callback has to
    // wait its turn. The cancel must then stop a callback that is already due.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done->cancel();
    test::spinMain(0.1);
    EXPECT_EQ(calls, 0);
}

TEST_F(HttpTest, ReaderDeliversChunksAsTheyArrive) {
    // Five pieces of 1000 bytes, each filled with its own letter from A to E, so both order and
    // completeness can be checked.
    http::Reader reader(get("/chunks/5/1000/30"));
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.status(), 200);
    EXPECT_EQ(reader.headers().get("Content-Length"), "5000");
    std::string all;
    char buf[700];
    long n;
    int reads = 0;
    // Reading ends with 0 at the end of the body and with -1 on an error, which is why `n` is
    // checked after the loop.
    while ((n = reader.read(buf, sizeof buf)) > 0) {
        EXPECT_LE(n, 700);
        all.append(buf, size_t(n));
        ++reads;
    }
    EXPECT_EQ(n, 0);
    ASSERT_EQ(all.size(), 5000u);
    EXPECT_EQ(all.substr(0, 1000), std::string(1000, 'A'));
    EXPECT_EQ(all.substr(4000), std::string(1000, 'E'));
    // Each piece takes two reads, 700 and 300 bytes. Had the pieces been merged first, 8 reads
    // would do for 5000 bytes, so ten shows that they were handed on as they came.
    EXPECT_GE(reads, 10);   // 1000-byte writes never come back as one 700-byte read
}

TEST_F(HttpTest, ReaderPausesASlowReaderWithoutLosingBytes) {
    http::Reader reader(get("/bytes/3000000"));
    ASSERT_TRUE(reader.open());
    // Let the transfer run ahead until its buffer is full and it pauses.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t total = 0;
    bool allX = true;
    std::vector<char> buf(65536);
    long n;
    while ((n = reader.read(buf.data(), buf.size())) > 0) {
        total += size_t(n);
        // Only the first n bytes are looked at, since the rest of the buffer may be left from an
        // earlier read.
        allX = allX && std::all_of(buf.begin(), buf.begin() + n, [](char c) { return c == 'x'; });
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(total, 3000000u);
    EXPECT_TRUE(allX);
}

TEST_F(HttpTest, ReaderFollowsRedirectsBeforeTheBody) {
    http::Reader reader(get("/redirect/2"));
    ASSERT_TRUE(reader.open());
    // Status and headers belong to the final reply. Those of the redirects before it must not show
    // through.
    EXPECT_EQ(reader.status(), 200);
    EXPECT_EQ(reader.headers().get("Content-Length"), "11");
    std::string all;
    char buf[64];
    long n;
    while ((n = reader.read(buf, sizeof buf)) > 0) all.append(buf, size_t(n));
    EXPECT_EQ(all, "hello world");
}

TEST_F(HttpTest, ReaderEndsAStallWithAnError) {
    auto req = get("/stall/500");
    req.stallSeconds = 0.3;
    http::Reader reader(req);
    // The reply begins normally, so opening succeeds and the stall only shows while the body is
    // read.
    ASSERT_TRUE(reader.open());
    char buf[4096];
    long total = 0, n;
    while ((n = reader.read(buf, sizeof buf)) > 0) total += n;
    // The 500 bytes that did arrive are delivered first. Ending with -1 and not 0 tells the caller
    // that the body is incomplete.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(total, 500);
}

TEST_F(HttpTest, ReaderAcceptsIcyReplies) {
    http::Reader reader(get("/icy"));
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.status(), 200);
    EXPECT_EQ(reader.headers().get("icy-name"), "Test Radio");
    std::string all;
    char buf[4096];
    long n;
    while ((n = reader.read(buf, sizeof buf)) > 0) all.append(buf, size_t(n));
    EXPECT_EQ(n, 0);
    // The exact size and the first two bytes show that the body starts right after the headers,
    // with none of their text in it.
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(all.substr(0, 2), "\xff\xfb");
}

TEST_F(HttpTest, ReaderRefusesWhatCannotBeOpened) {
    http::Request req;
    req.url = "file:///etc/hostname";
    http::Reader bad(req);
    EXPECT_FALSE(bad.open());

    // A closed port: nothing listens there once the fixture's port is freed.
    test::FixtureServer gone("http_test_server.py");
    ASSERT_TRUE(gone.ok());
    std::string dead = gone.url("/hello");
    gone.stop();
    http::Request r2;
    r2.url = dead;
    http::Reader refused(r2);
    EXPECT_FALSE(refused.open());
    char buf[10];
    // Reading after a failed open is allowed and reports an error.
    EXPECT_EQ(refused.read(buf, sizeof buf), -1);
}

TEST_F(HttpTest, ReaderCanBeClosedWhileTheServerStreams) {
    http::Reader reader(get("/stall/100"));
    ASSERT_TRUE(reader.open());
    char buf[50];
    // Makes sure the transfer is under way before it is closed. At most 50 of the 100 bytes are
    // taken, so some may still be waiting.
    EXPECT_GT(reader.read(buf, sizeof buf), 0);
    reader.close();   // returns without waiting for the stalled server
    // After close a read gives -1, even if bytes had been left in the buffer.
    EXPECT_EQ(reader.read(buf, sizeof buf), -1);
}
