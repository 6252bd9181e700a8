// The engine's read stream against the loopback stream server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/net/ReadStream.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TempDir.h"

using namespace kvn;
using namespace kvn::test;

namespace {

// `bytes` joins all reads in order. `events` leaves out the bytes-available events, whose number
// depends on timing, so that tests can compare the list exactly.
struct Result {
    std::vector<uint8_t> bytes;
    std::vector<ReadStream::Event> events;
    ReadStream::Event last = ReadStream::kEventOpenCompleted;
};

// Reads everything (or until `seconds` pass), as the engine does; opens the
// stream first unless it already is.
Result drain(ReadStream& s, double seconds = 10, bool open = true) {
    Result r;
    // Set before the stream is opened, so that no event is missed.
    s.setClient([&](ReadStream& st, ReadStream::Event e) {
        r.last = e;
        if (e == ReadStream::kEventHasBytesAvailable) {
            uint8_t buf[2048];
            // One read of at most 2048 bytes per event. What is left over has to be announced
            // again: a body of 100000 bytes takes at least 49 events.
            long n = st.read(buf, sizeof buf);
            if (n > 0) r.bytes.insert(r.bytes.end(), buf, buf + n);
        } else {
            r.events.push_back(e);
        }
    });
    if (open) {
        EXPECT_TRUE(s.open());
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The events arrive while runFor runs. Slices of a quarter second let the deadline be checked
    // even when the stream is quiet, and a false result ends the loop early.
    while (std::chrono::steady_clock::now() < end && s.runFor(0.25)) {
    }
    return r;
}

class MediaReadStream : public ::testing::Test {
protected:
    void SetUp() override {
        std::string blob(100000, '\0');
        // Since 7 is odd, the pattern repeats only after 256 bytes, so most lost or shifted pieces
        // show up as wrong values.
        for (size_t i = 0; i < blob.size(); ++i) blob[i] = char(i * 7);
        dir.write("blob.bin", blob);
        server = std::make_unique<FixtureServer>("stream_server.py", std::vector<std::string>{"--dir", dir.path()});
        // A fatal failure in SetUp keeps the test body from running without a server.
        ASSERT_TRUE(server->ok());
    }
    ReadStream::Options opts(const std::string& path) {
        ReadStream::Options o;
        o.url = server->url(path);
        o.followRedirects = true;
        return o;
    }
    // Declared before the server and so destroyed after it: the directory is there for as long as
    // the server may read from it.
    TempDir dir;
    std::unique_ptr<FixtureServer> server;
};

}  // namespace

TEST_F(MediaReadStream, PlainAndIcyRepliesDeliverTheBodyAndTheirHeaders) {
    // The three replies carry the same 100000 bytes. The second loops the file but closes at
    // exactly that length. In the third, the escaped ? and = keep the query part of the redirect's
    // target instead of the outer address.
    for (const char* path : {"/media/blob.bin?ctype=audio/mpeg", "/media/blob.bin?ctype=audio/mpeg&icy=1&loop=1&close_after=100000",
                             "/redirect?to=/media/blob.bin%3Fctype%3Daudio/mpeg"}) {
        SCOPED_TRACE(path);
        ReadStream s(opts(path));
        Result r = drain(s);
        ASSERT_EQ(r.bytes.size(), 100000u);
        // 99999 * 7 = 699993, which leaves 89 in a byte.
        EXPECT_EQ(r.bytes[99999], uint8_t(99999 * 7));
        // Exactly one event besides those for bytes: neither a completed open nor a second end may
        // be in the list.
        EXPECT_EQ(r.events, std::vector<ReadStream::Event>{ReadStream::kEventEndEncountered});
        // The odd spelling shows that header names are looked up without regard to case.
        EXPECT_EQ(s.header("content-TYPE"), std::optional<std::string>("audio/mpeg"));
        EXPECT_EQ(s.status(), 200);
        EXPECT_EQ(s.isIcyReply(), std::string(path).find("icy=1") != std::string::npos);
    }
}

TEST_F(MediaReadStream, FailuresEndWithAnErrorEvent) {
    // The first case allows a stall of 15 seconds, longer than the 10 that drain waits, so only
    // the reset itself can give the error in time. The other two go quiet before the reply and in
    // the middle of the body, and rely on the limit of one second.
    struct Case {
        std::string url;
        double stall;
    } cases[] = {
        {"/media/blob.bin?loop=1&reset_after=50000", 15},
        {"/silent", 1},
        {"/media/blob.bin?stall_after=1000", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ReadStream::Options o = opts(c.url);
        o.stallSeconds = c.stall;
        ReadStream s(o);
        Result r = drain(s);
        EXPECT_EQ(r.events, std::vector<ReadStream::Event>{ReadStream::kEventErrorOccurred});
        uint8_t b[16];
        // After the error a read gives -1, not the 0 that would mean "nothing yet".
        EXPECT_EQ(s.read(b, sizeof b), -1);
    }
    ReadStream::Options o;
    o.url = "http://127.0.0.1:1/";
    ReadStream refused(o);
    // drain also expects open() to succeed, so a refused connection has to show up later as an
    // event. The same goes for the file address below.
    EXPECT_EQ(drain(refused).events, std::vector<ReadStream::Event>{ReadStream::kEventErrorOccurred});
    o.url = "file:///etc/passwd";
    ReadStream file(o);
    Result r = drain(file);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(r.events, std::vector<ReadStream::Event>{ReadStream::kEventErrorOccurred});
}

TEST_F(MediaReadStream, AReaderThatDoesNotReadPausesTheTransfer) {
    ReadStream::Options o = opts("/media/blob.bin?loop=1");
    o.maxBufferedBytes = 32 * 1024;
    ReadStream s(o);
    s.setClient([](ReadStream&, ReadStream::Event) {});   // takes nothing
    ASSERT_TRUE(s.open());
    // About 0.4 seconds of transfer during which nobody reads.
    for (int i = 0; i < 4; ++i) s.runFor(0.1);
    // 10 MiB, far above the expected limit, so the size of this buffer is not what keeps the
    // result small.
    std::vector<uint8_t> all(10 << 20);
    long n = s.read(all.data(), all.size());
    EXPECT_GT(n, 0);
    // 32 KiB plus 64 KiB are 98304 bytes. The extra room is for data that arrives before the pause
    // takes hold.
    EXPECT_LE(n, long(o.maxBufferedBytes + 64 * 1024));   // bounded, though the server sends for ever
}

TEST_F(MediaReadStream, WakeupEndsASliceEarly) {
    ReadStream s(opts("/silent"));
    s.setClient([](ReadStream&, ReadStream::Event) {});
    ASSERT_TRUE(s.open());
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s.wakeup();
    });
    auto t0 = std::chrono::steady_clock::now();
    // The server says nothing, so without the wakeup this would last the full 30 seconds. The
    // result is true because the stream itself has not ended.
    EXPECT_TRUE(s.runFor(30));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10);
    // The thread uses `s` by reference and must be finished before the stream goes away.
    t.join();
}

// A reader that pulls (the type probe) is woken by the bytes themselves: the
// server sends a little and then holds the connection open, so only the
// arrival of those bytes can end the wait.
TEST_F(MediaReadStream, RunUntilEventReturnsWhenBytesArriveAndAtTheEnd) {
    ReadStream::Options o = opts("/media/blob.bin?stall_after=1000");
    // Longer than the wait of 60 seconds below, so a stall error cannot be what ends it.
    o.stallSeconds = 120;
    ReadStream s(o);
    // No client is set here: this reader asks for its bytes and gets no events.
    ASSERT_TRUE(s.open());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.runUntilEvent(60));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10);
    EXPECT_TRUE(s.hasBytesAvailable());

    ReadStream whole(opts("/media/blob.bin"));
    ASSERT_TRUE(whole.open());
    size_t got = 0;
    uint8_t buf[4096];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each round empties the buffer before it waits again. If the wait gave false while bytes were
    // still held, the total would come out short.
    while (std::chrono::steady_clock::now() < end && whole.runUntilEvent(30))
        for (long n; (n = whole.read(buf, sizeof buf)) > 0;) got += size_t(n);
    EXPECT_EQ(got, 100000u);
}

// A reader that looked at the start of a reply and hands the stream on puts
// those bytes back: the next reader gets the whole body, in order.
TEST_F(MediaReadStream, UnreadBytesComeFirstAgain) {
    ReadStream s(opts("/media/blob.bin"));
    ASSERT_TRUE(s.open());
    std::vector<uint8_t> head(1000);
    long n = 0;
    // A read of 0 means nothing has arrived yet, so the loop below waits again. It ends with the
    // first bytes, with an error or at this deadline.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (n == 0 && std::chrono::steady_clock::now() < end && s.runUntilEvent(30)) n = s.read(head.data(), head.size());
    ASSERT_GT(n, 0);
    // Only the n bytes that were really read go back, not the whole of `head`.
    s.unread(head.data(), size_t(n));
    // The stream is already open, so drain only sets a client, which must also be told about the
    // bytes put back.
    Result r = drain(s, 10, false);
    // A lost head would make the count too small, a repeated one too large.
    ASSERT_EQ(r.bytes.size(), 100000u);
    for (size_t i = 0; i < r.bytes.size(); ++i)
        ASSERT_EQ(r.bytes[i], uint8_t(i * 7)) << "at " << i;
}
