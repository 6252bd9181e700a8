#pragma once
// An HTTP read stream driven by the thread that reads it (the stream
// engine's thread): a libcurl multi handle that the owner runs in slices with
// runFor(); events are delivered to the client from inside runFor() on that
// thread. Another thread may only call wakeup() (makes runFor return early).
//
// - Redirects are followed (when enabled), response headers are kept with a
//   case-insensitive lookup, https verifies peer and host, "ICY 200 OK"
//   replies of shoutcast-style servers are accepted.
// - Back-pressure: at most `maxBufferedBytes` are kept unread; beyond that
//   the transfer is paused until the reader drains it.
// - Connect timeout and low-speed timeout (no data for `stallSeconds`).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvn {

class ReadStream {
public:
    enum Event : uint32_t {
        kEventOpenCompleted = 1,
        kEventHasBytesAvailable = 2,
        kEventErrorOccurred = 8,
        kEventEndEncountered = 16,
    };
    using Client = std::function<void(ReadStream& stream, Event event)>;

    struct Options {
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        bool followRedirects = false;
        int maxRedirects = 10;
        double connectTimeoutSeconds = 10;
        double stallSeconds = 15;           // low-speed timeout: under 1 byte/s this long
        size_t maxBufferedBytes = 64 * 1024;
    };

    explicit ReadStream(Options options);
    ~ReadStream();   // close()
    ReadStream(const ReadStream&) = delete;
    ReadStream& operator=(const ReadStream&) = delete;

    // Like the platform's stream property: must be set before open().
    bool setShouldAutoredirect(bool on);
    void setClient(Client client);

    // Starts the transfer (does not block). False when it cannot be set up.
    bool open();
    // Runs the transfer and delivers events for up to `seconds`. Returns
    // false when the stream has nothing left to do (ended, failed or closed
    // and its last event delivered), true otherwise.
    bool runFor(double seconds);
    // Like runFor, but returns as soon as something a reader waits for has
    // happened: unread bytes are buffered (at once when some already are),
    // the stream ended or failed, or wakeup() was called. For a reader that
    // pulls with read() instead of reacting in a client.
    bool runUntilEvent(double seconds);
    // Any thread: makes a running runFor() return soon.
    void wakeup();

    // Reads buffered bytes: >0 bytes copied, 0 when none are buffered now,
    // -1 after an error once the buffer is empty.
    long read(uint8_t* buffer, size_t maxBytes);
    bool hasBytesAvailable() const;
    // Puts bytes back in front of the unread ones, for a reader that has
    // looked at the start of a reply and hands the stream on; the next run
    // offers them again.
    void unread(const uint8_t* data, size_t size);

    // After the response head has arrived.
    long status() const;
    std::optional<std::string> header(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& headers() const;
    bool isIcyReply() const;
    std::string errorText() const;

    void close();

private:
    bool run(double seconds, bool returnOnEvent);
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kvn
