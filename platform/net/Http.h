#pragma once
// HTTP over libcurl. Only http and https URLs are fetched (anything else fails
// at once); redirects are followed up to a cap; https verifies peer and host.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvn::http {

// Response header names are matched case-insensitively.
struct Headers {
    std::vector<std::pair<std::string, std::string>> items;
    std::optional<std::string> get(const std::string& name) const;
};

struct Request {
    std::string url;
    std::string method = "GET";
    std::string body;                       // sent for POST
    std::vector<std::pair<std::string, std::string>> headers;
    double timeoutSeconds = 60;             // whole transfer
    double connectTimeoutSeconds = 30;
    double stallSeconds = 0;                // >0: fail when no byte arrives for this long
    int maxRedirects = 10;
    size_t maxBodyBytes = 0;                // >0: stop (as an error) past this size
};

struct Response {
    bool ok = false;          // transfer completed (any HTTP status)
    long status = 0;
    Headers headers;
    std::string body;
    std::string effectiveUrl; // after redirects
    std::string error;        // curl's message when !ok
};

// Blocking; runs on the calling thread.
Response perform(const Request& req);
// The same; setting `cancelled` (any thread) ends the transfer within about
// a second, as a failure.
Response perform(const Request& req, std::atomic<bool>& cancelled);

// Initialises the transfer library (and the TLS library under it) now rather
// than at the first transfer. Code that registers exit work which must run
// before the TLS library's own exit clean-up calls this first.
void prepare();
// The end of the process's network use (quit): every running transfer ends
// within about a second as a failure, and every later one fails at once.
void abortAll();
// abortAll, then the asynchronous workers end and are joined; requests still
// waiting never complete. Main thread, once, at quit.
void shutdown();

// Asynchronous: the transfer runs on a shared worker; `done` runs on the main
// loop exactly once, after performAsync has returned, unless cancel() was
// called first (then never). `onStart` (optional) runs on the main loop when
// the transfer begins, before `done` (also not after cancel()). The workers
// are a small shared pool: a request waits when all of them are busy.
class AsyncRequest {
public:
    virtual ~AsyncRequest() = default;
    virtual void cancel() = 0;
};
std::shared_ptr<AsyncRequest> performAsync(const Request& req, std::function<void(const Response&)> done,
                                           std::function<void()> onStart = nullptr);

// A pull-style reading stream (the platform's read stream): open() sends the
// request and waits for the response headers; read() blocks until bytes arrive,
// returning them in the sizes the network delivers, at most maxBytes.
// A background thread drives the transfer and buffers up to about 1 MB ahead
// of the reader (then the connection is paused). Request::timeoutSeconds
// limits only the wait for the response headers (a stream has no end);
// stallSeconds ends the body with -1 when nothing arrives for that long.
// One reading thread; close() may also be called from another thread to
// make a blocked read() return -1.
class Reader {
public:
    explicit Reader(Request req);
    ~Reader();
    bool open();                       // false when the request could not be made or opened
    // >0 bytes read, 0 at the end of the body, -1 on an error or a stall.
    long read(char* buf, size_t maxBytes);
    const Headers& headers() const;
    long status() const;
    // The address the headers came from, after any redirects (valid once
    // open() has returned true).
    const std::string& effectiveUrl() const;
    void close();
private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kvn::http
