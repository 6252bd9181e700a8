/*
 * Fetches http and https addresses through libcurl in three ways. A blocking perform() runs one
 * transfer on the calling thread and collects the reply in memory. performAsync() queues the same
 * work for a pool of threads and posts the callbacks to the main loop. Reader streams the body
 * from its own thread through a bounded buffer. They share the address check, the common curl
 * options and a process-wide abort flag, which is never cleared once set. At quitting, that flag
 * goes up before the pool is joined.
 */
#include "platform/net/Http.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <curl/curl.h>
#include <deque>
#include <mutex>
#include <strings.h>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadSet.h"
#include "platform/foundation/Url.h"

namespace kvn::http {

namespace {

// Set once the application quits: every transfer ends at once.
std::atomic<bool> g_aborted{false};

// Concurrent first users wait in call_once until curl is initialised, so no transfer starts on a
// half-prepared library.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Seconds on the steady clock, so a change of the wall clock cannot trigger a stall or a deadline.
// Only differences between two values mean anything.
double monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Text of nothing but blanks gives an empty string. For "  ab\r\n" a is 2 and b is 3, so two
// characters are kept.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Only http and https are fetched, whatever the text says.
bool allowedScheme(const std::string& url, std::string& error) {
    auto u = Url::parse(url);
    if (!u) {
        // Addresses with characters outside the URI set are still tried when
        // their scheme is plain: curl escapes nothing, so refuse control bytes.
        for (char c : url)
            if (static_cast<unsigned char>(c) < 0x20 || c == ' ') {
                error = "malformed address";
                return false;
            }
        std::string lower;
        for (char c : url.substr(0, 8)) lower += char(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) return true;
        error = "malformed address";
        return false;
    }
    if (u->scheme != "http" && u->scheme != "https") {
        error = "unsupported scheme";
        return false;
    }
    if (u->host.empty()) {
        error = "no host";
        return false;
    }
    return true;
}

// State shared by the curl callbacks of one transfer.
struct Transfer {
    const Request* req = nullptr;
    Response* resp = nullptr;
    // Owned here because curl does not copy the list; it has to last until the transfer is over.
    curl_slist* headerList = nullptr;
    std::atomic<bool>* cancelled = nullptr;   // optional
    double lastByte = 0;                      // monotonic time of the last received byte
    // The byte count at the previous progress call; a different one counts as activity.
    curl_off_t lastNow = 0;
    // This flag and the next record why a callback ended the transfer, since curl itself reports
    // only a write error or an abort.
    bool tooBig = false;
    bool stalled = false;

    ~Transfer() {
        if (headerList) curl_slist_free_all(headerList);
    }
};

// Header lines of the final response: a new status line starts a new block
// (redirects, 100 Continue), so only the last block's headers are kept.
void takeHeaderLine(Headers& h, long& status, const std::string& raw) {
    std::string line = trim(raw);
    if (line.empty()) return;
    if (line.rfind("HTTP/", 0) == 0 || line.rfind("ICY ", 0) == 0) {
        h.items.clear();
        size_t sp = line.find(' ');
        // "HTTP/1.1 404 Not Found" gives 404: the number is read after the first space and ends at
        // the next.
        if (sp != std::string::npos) status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
        return;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return;
    h.items.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
}

size_t onHeader(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    t->lastByte = monotonic();
    // The data has no terminating zero, so the string is built with its length.
    takeHeaderLine(t->resp->headers, t->resp->status, std::string(data, size * n));
    return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    t->lastByte = monotonic();
    // Zero means no limit. With a limit of 100 and 90 bytes held, 10 more are accepted, while 11
    // more end the transfer.
    if (t->req->maxBodyBytes > 0 && t->resp->body.size() + len > t->req->maxBodyBytes) {
        t->tooBig = true;
        return 0;   // aborts with CURLE_WRITE_ERROR
    }
    t->resp->body.append(data, len);
    return len;
}

// Polled by curl during the transfer; a non-zero result aborts it. This is how a cancel, the
// quitting flag and a stall limit below one second take effect while no data arrives.
int onProgress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(ud);
    if (t->cancelled && t->cancelled->load()) return 1;
    if (g_aborted.load()) return 1;
    if (dlnow != t->lastNow) {
        t->lastNow = dlnow;
        t->lastByte = monotonic();
    }
    if (t->req->stallSeconds > 0 && monotonic() - t->lastByte > t->req->stallSeconds) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

// Options common to every transfer.
void configure(CURL* c, const Request& req) {
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    // Transfers run on several threads at once, so curl must not use signals for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // allowedScheme() sees only the first address; this keeps redirects to the same two schemes.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.maxRedirects > 0 ? 1L : 0L);
    // curl takes -1 as unlimited, so negative values become 0. With 0 a redirect is not followed
    // and its 3xx reply is the result.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(std::max(req.maxRedirects, 0)));
    // Stream servers answer "ICY 200 OK" instead of an HTTP status line; the
    // alias makes curl read the headers after it. Other replies without a
    // status line are taken as a bare body (status 0).
    static curl_slist* icy = curl_slist_append(nullptr, "ICY 200");
    curl_easy_setopt(c, CURLOPT_HTTP200ALIASES, icy);
    curl_easy_setopt(c, CURLOPT_HTTP09_ALLOWED, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (req.connectTimeoutSeconds > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(req.connectTimeoutSeconds * 1000));
    if (req.stallSeconds > 0 && req.stallSeconds >= 1) {
        // curl's own check, in whole seconds; the progress callback does finer ones.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Rounded up to whole seconds: 2.5 becomes 3, while 2 stays 2.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(req.stallSeconds + 0.999));
    }
    if (req.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes. curl keeps only the pointer to the
        // body, so the request must outlive the transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.c_str());
    } else if (req.method == "HEAD") {
        // With a custom method name instead, curl would wait for a body that a HEAD reply does not
        // have.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET" && !req.method.empty()) {
        // Changes only the method name. The post fields below add a body under that name; a GET
        // request's body is ignored.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        if (!req.body.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.c_str());
        }
    }
}

// Builds the list for CURLOPT_HTTPHEADER, or null if no header remains. The caller frees it.
curl_slist* headerList(const Request& req) {
    curl_slist* list = nullptr;
    for (const auto& [k, v] : req.headers) {
        // A line break in a header value would smuggle further header lines.
        if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
        // curl sends a header with an empty value only when it is written "Name;", since "Name:"
        // would remove the header instead.
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        list = curl_slist_append(list, line.c_str());
    }
    return list;
}

// Runs one transfer to its end on the calling thread. With a null `cancelled` only the
// process-wide flag can stop it early. Callbacks reach `t` and `resp` through raw pointers, which
// is sound because both outlive curl_easy_perform().
Response performWith(const Request& req, std::atomic<bool>* cancelled) {
    Response resp;
    if (!allowedScheme(req.url, resp.error)) return resp;
    if (g_aborted.load()) {
        resp.error = "cancelled";
        return resp;
    }
    globalInit();
    CURL* c = curl_easy_init();
    if (!c) {
        resp.error = "cannot create a transfer";
        return resp;
    }
    Transfer t;
    t.req = &req;
    t.resp = &resp;
    t.cancelled = cancelled;
    t.lastByte = monotonic();
    configure(c, req);
    // Limits the whole transfer, body included. It is set here and not in configure() because
    // Reader applies the same field only to the wait for headers.
    if (req.timeoutSeconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(req.timeoutSeconds * 1000));
    // Lets curl refuse a reply by its declared length; onBody() counts the bytes that really
    // arrive.
    if (req.maxBodyBytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(req.maxBodyBytes));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    t.headerList = headerList(req);
    if (t.headerList) curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headerList);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // curl leaves the progress callback uncalled by default, and cancelling depends on it.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // When curl knows no code, the one onHeader() parsed from the status line stays.
    if (code) resp.status = code;
    char* eff = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) resp.effectiveUrl = eff;
    if (rc == CURLE_OK) {
        resp.ok = true;
    } else {
        resp.ok = false;
        // Our own flags are looked at along with curl's result, because a body over the limit
        // appears there as a mere write error and a stall as an aborted callback.
        if (t.tooBig || rc == CURLE_FILESIZE_EXCEEDED) resp.error = "response too large";
        else if (t.stalled || rc == CURLE_OPERATION_TIMEDOUT) resp.error = t.stalled ? "stalled" : "timed out";
        else if (cancelled && cancelled->load()) resp.error = "cancelled";
        else resp.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        // A body over the limit is dropped; after other failures the part received so far stays in
        // the response.
        if (t.tooBig) resp.body.clear();
    }
    curl_easy_cleanup(c);
    return resp;
}

// ---- asynchronous requests: a small pool of worker threads ----

struct AsyncState : AsyncRequest {
    Request req;
    std::function<void(const Response&)> done;
    std::function<void()> onStart;
    std::atomic<bool> cancelledFlag{false};
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;   // guarded by m: performAsync has returned to its caller

    // Only raises the flag. A running transfer sees it in onProgress(), and the posted callbacks
    // test it again on the main loop, so a cancel made there holds back a callback that has not
    // begun.
    void cancel() override { cancelledFlag.store(true); }
};

// Threads are added on demand, up to kMaxThreads, and then stay until stop(). Requests leave the
// queue in the order they were submitted.
class Pool {
public:
    static Pool& instance() {
        static Pool* p = new Pool;   // never destroyed: stop() ends and joins the workers
        return *p;
    }

    void submit(std::shared_ptr<AsyncState> s) {
        std::lock_guard<std::mutex> lock(m_);
        if (stopped_) return;   // quitting: the request never completes
        queue_.push_back(std::move(s));
        // A thread is added only when none is waiting. With all eight busy, the request stays
        // queued until one of them comes back to the queue.
        if (idle_ == 0 && threads_ < kMaxThreads) {
            ++threads_;
            if (!workers_.start([this] { work(); })) --threads_;
        } else {
            cv_.notify_one();
        }
    }

    // Drops the waiting requests, ends the workers once their transfer is
    // over and joins them.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stopped_ = true;
            queue_.clear();
        }
        cv_.notify_all();
        // Joined without holding m_, as each worker needs that mutex to see stopped_ and leave.
        workers_.joinAll();
    }

private:
    static constexpr int kMaxThreads = 8;

    void work() {
        for (;;) {
            std::shared_ptr<AsyncState> s;
            {
                std::unique_lock<std::mutex> lock(m_);
                ++idle_;
                cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
                --idle_;
                // Tested before the queue is touched, because stop() empties it and front() would
                // then be invalid.
                if (stopped_) return;
                s = std::move(queue_.front());
                queue_.pop_front();
            }
            run(s);
        }
    }

    static void run(const std::shared_ptr<AsyncState>& s) {
        {
            // No callback may run before performAsync has returned.
            std::unique_lock<std::mutex> lock(s->m);
            s->cv.wait(lock, [&] { return s->returned; });
        }
        if (s->cancelledFlag.load()) return;
        if (s->onStart) {
            RunLoop::main().post([s]() {
                // Moved out so that whatever the callback captured is freed after this one run,
                // even while the caller keeps the request handle.
                auto start = std::move(s->onStart);
                s->onStart = nullptr;
                if (start && !s->cancelledFlag.load()) start();
            });
        }
        Response r = performWith(s->req, &s->cancelledFlag);
        if (s->cancelledFlag.load()) return;
        RunLoop::main().post([s, r = std::move(r)]() {
            // Needed besides the test before posting: a cancel may come while this waits in the
            // main loop's queue.
            if (s->cancelledFlag.load()) return;
            auto done = std::move(s->done);
            s->done = nullptr;
            if (done) done(r);
        });
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<AsyncState>> queue_;   // guarded by m_
    int threads_ = 0;                                 // guarded by m_
    int idle_ = 0;                                    // guarded by m_
    bool stopped_ = false;                            // guarded by m_
    ThreadSet& workers_ = ThreadSet::processWide();
};

}  // namespace

// Compares names without regard to case; with repeated headers the first one wins.
std::optional<std::string> Headers::get(const std::string& name) const {
    for (const auto& [k, v] : items)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

Response perform(const Request& req) { return performWith(req, nullptr); }

// The flag may be set from another thread and must outlive the call.
Response perform(const Request& req, std::atomic<bool>& cancelled) { return performWith(req, &cancelled); }

void prepare() { globalInit(); }

// Running transfers end at their next check, and later perform() calls return "cancelled" without
// touching the network.
void abortAll() { g_aborted.store(true); }

// The flag goes up first so that joining the workers does not have to wait for long transfers to
// complete.
void shutdown() {
    abortAll();
    Pool::instance().stop();
}

std::shared_ptr<AsyncRequest> performAsync(const Request& req, std::function<void(const Response&)> done,
                                           std::function<void()> onStart) {
    auto s = std::make_shared<AsyncState>();
    s->req = req;
    s->done = std::move(done);
    s->onStart = std::move(onStart);
    // The request is copied into the state, so the caller's may go away. Once the pool has
    // stopped, it is dropped here; the caller still gets a handle, but neither callback runs.
    Pool::instance().submit(s);
    {
        // Set under the mutex so that a worker between its test and its sleep cannot miss the
        // notification.
        std::lock_guard<std::mutex> lock(s->m);
        s->returned = true;
    }
    s->cv.notify_all();
    return s;
}

// ---- Reader: a transfer driven by its own thread through a curl multi
// handle, handing the bytes to the reading thread through a bounded buffer ----

struct Reader::Impl {
    Request req;
    Headers headers;   // guarded by m until headersDone, then read-only
    long status = 0;
    std::string effectiveUrl;   // as headers

    std::mutex m;
    std::condition_variable cv;            // any change below
    std::deque<std::string> chunks;        // guarded by m
    size_t buffered = 0;                   // guarded by m
    bool headersDone = false;              // guarded by m
    bool finished = false;                 // guarded by m: the transfer ended
    bool failed = false;                   // guarded by m
    // paused and resume form a handshake: onBody() sets the first, read() answers with the second,
    // and run() clears both before it unpauses curl.
    bool paused = false;                   // guarded by m: the write callback paused the transfer
    bool resume = false;                   // guarded by m: the reader made room
    std::atomic<bool> abort{false};
    double lastByte = 0;                   // transfer thread only

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    std::thread thread;
    bool opened = false;
    std::atomic<bool> closed{false};       // set by close(), from any thread
    // Collects the block being received. It is copied to `headers` once it proves final, so the
    // reading thread does not see the headers of a followed redirect.
    Headers pendingHeaders;                // transfer thread only
    long pendingStatus = 0;                // transfer thread only

    static constexpr size_t kHighWater = 1 << 20;   // pause the network above this
    static constexpr size_t kLowWater = 256 << 10;  // resume below this

    static size_t onHeader(char* data, size_t size, size_t n, void* ud) {
        auto* d = static_cast<Impl*>(ud);
        size_t len = size * n;
        d->lastByte = monotonic();
        std::string line(data, len);
        if (trim(line).empty()) {
            // End of a header block: final unless curl is about to follow a redirect.
            long code = d->pendingStatus;
            // A 302 with a Location is held back while redirects are allowed; a 304 without one is
            // published. Codes below 200 are interim replies and are passed over.
            bool redirect = code >= 300 && code < 400 && d->req.maxRedirects > 0 && d->pendingHeaders.get("Location");
            if (code >= 200 && !redirect) d->publishHeaders();
            return len;
        }
        takeHeaderLine(d->pendingHeaders, d->pendingStatus, line);
        return len;
    }

    // Transfer thread (curl's callbacks, or the end of run()).
    std::string currentUrl() const {
        char* eff = nullptr;
        return curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff ? eff : req.url;
    }

    void publishHeaders() {
        std::lock_guard<std::mutex> lock(m);
        // Runs again for every piece of the body, but only the first call counts. The fields must
        // not change afterwards, because the accessors read them without the lock.
        if (headersDone) return;
        headers = pendingHeaders;
        status = pendingStatus;
        effectiveUrl = currentUrl();
        headersDone = true;
        cv.notify_all();
    }

    static size_t onBody(char* data, size_t size, size_t n, void* ud) {
        auto* d = static_cast<Impl*>(ud);
        size_t len = size * n;
        d->lastByte = monotonic();
        d->publishHeaders();   // HTTP/0.9-style replies have no header block
        // Locked only after publishHeaders(), which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(d->m);
        if (d->abort.load()) return 0;
        // Tested before the piece is added, so the buffer may exceed the mark by one piece: at
        // 1048575 bytes another is still accepted, and the next one pauses the transfer.
        if (d->buffered >= kHighWater) {
            d->paused = true;
            return CURL_WRITEFUNC_PAUSE;   // curl offers the same bytes again after unpausing
        }
        d->chunks.emplace_back(data, len);
        d->buffered += len;
        d->cv.notify_all();
        return len;
    }

    // Body of the transfer thread. Each round unpauses if asked, lets curl work, collects the
    // result, checks the limits and then sleeps until there is traffic, a wake-up or a timeout.
    // However it ends, it sets `finished`, which releases a waiting open() or read().
    void run() {
        lastByte = monotonic();
        const double openDeadline = req.timeoutSeconds > 0 ? lastByte + req.timeoutSeconds : 0;
        bool ok = false;
        bool done = false;
        while (!abort.load() && !g_aborted.load() && !done) {
            bool unpause = false;
            {
                std::lock_guard<std::mutex> lock(m);
                if (resume) {
                    resume = false;
                    paused = false;
                    unpause = true;
                }
            }
            if (unpause) {
                // Outside the lock: curl hands over the held-back bytes from
                // inside curl_easy_pause, through onBody.
                lastByte = monotonic();
                curl_easy_pause(easy, CURLPAUSE_CONT);
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    done = true;
                    ok = msg->data.result == CURLE_OK;
                }
            }
            if (done) break;
            bool isPaused, haveHeaders;
            {
                std::lock_guard<std::mutex> lock(m);
                isPaused = paused;
                haveHeaders = headersDone;
            }
            double now = monotonic();
            // Silence during a pause is our own doing and does not count as a stall. The time is
            // restarted on unpausing for the same reason.
            if (!isPaused && req.stallSeconds > 0 && now - lastByte > req.stallSeconds) break;   // stalled
            // Once the headers are published, this deadline no longer applies, so a long stream
            // may run on.
            if (!haveHeaders && openDeadline > 0 && now > openDeadline) break;
            int timeoutMs = 200;
            // A quarter of the stall limit, kept between 10 and 200 ms: 0.5 s gives 125 ms, 10 s
            // gives 200.
            if (req.stallSeconds > 0) timeoutMs = std::clamp(int(req.stallSeconds * 250), 10, 200);
            curl_multi_poll(multi, nullptr, 0, timeoutMs, nullptr);
        }
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        std::lock_guard<std::mutex> lock(m);
        // Covers a transfer that succeeded without its headers having been published, so that
        // open() still reports success.
        if (!headersDone && ok) {
            headers = pendingHeaders;
            status = code ? code : pendingStatus;
            effectiveUrl = currentUrl();
            headersDone = true;
        }
        finished = true;
        // Leaving the loop through an abort, a stall or the deadline leaves `ok` false, so these
        // count as failures too.
        failed = !ok;
        cv.notify_all();
    }

    void shutdown() {
        if (thread.joinable()) {
            abort.store(true);
            if (multi) curl_multi_wakeup(multi);
            {
                // abort is set before the lock is taken, so a reader about to sleep either sees it
                // or is already waiting for this notification.
                std::lock_guard<std::mutex> lock(m);
                cv.notify_all();
            }
            thread.join();
        }
        // The thread has ended, so the handles are no longer in use there; the lock keeps out a
        // read() that is about to wake `multi`. The easy handle leaves the multi handle before
        // either is freed, and the header list goes last because curl refers to it. A repeated
        // call finds null handles and does nothing.
        std::lock_guard<std::mutex> lock(m);
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headerList) curl_slist_free_all(headerList);
        easy = nullptr;
        multi = nullptr;
        headerList = nullptr;
    }
};

Reader::Reader(Request req) : d_(std::make_unique<Impl>()) { d_->req = std::move(req); }

Reader::~Reader() { close(); }

bool Reader::open() {
    // A Reader opens once; a second call fails even if the first one did.
    if (d_->opened) return false;
    d_->opened = true;
    std::string error;
    if (!allowedScheme(d_->req.url, error)) return false;
    globalInit();
    d_->easy = curl_easy_init();
    d_->multi = curl_multi_init();
    if (!d_->easy || !d_->multi) return false;
    CURL* c = d_->easy;
    configure(c, d_->req);
    d_->headerList = headerList(d_->req);
    if (d_->headerList) curl_easy_setopt(c, CURLOPT_HTTPHEADER, d_->headerList);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Impl::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, d_.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Impl::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, d_.get());
    if (d_->req.maxBodyBytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(d_->req.maxBodyBytes));
    curl_multi_add_handle(d_->multi, c);
    // From here the transfer thread drives both handles, so every option has to be set before this
    // point.
    d_->thread = std::thread([d = d_.get()] { d->run(); });
    std::unique_lock<std::mutex> lock(d_->m);
    // Blocks until the final headers are there or the transfer ends without them.
    d_->cv.wait(lock, [&] { return d_->headersDone || d_->finished; });
    return d_->headersDone;
}

// Returns the number of bytes copied, 0 at a regular end and -1 on failure or when not open. It
// hands out at most one piece per call: from a piece of 10 bytes, a read of 4 returns 4 and leaves
// 6 for the next.
long Reader::read(char* buf, size_t maxBytes) {
    if (!d_->opened || d_->closed) return -1;
    if (maxBytes == 0) return 0;
    std::unique_lock<std::mutex> lock(d_->m);
    d_->cv.wait(lock, [&] { return !d_->chunks.empty() || d_->finished || d_->abort.load(); });
    // Bytes already buffered are delivered before the end or a failure is reported.
    if (d_->chunks.empty()) return (d_->failed || d_->abort.load()) ? -1 : 0;
    std::string& front = d_->chunks.front();
    size_t n = std::min(maxBytes, front.size());
    std::memcpy(buf, front.data(), n);
    if (n == front.size()) d_->chunks.pop_front();
    else front.erase(0, n);
    d_->buffered -= n;
    // Waiting for the lower mark, 262144 bytes, keeps the transfer from switching between pause
    // and resume at every read. The test of `resume` avoids repeated wake-ups.
    if (d_->paused && !d_->resume && d_->buffered < Impl::kLowWater && d_->multi) {
        d_->resume = true;
        curl_multi_wakeup(d_->multi);   // under m: shutdown() clears multi under m
    }
    return long(n);
}

// This and the next two take no lock, so they are meant for use after open() has returned true.
const Headers& Reader::headers() const { return d_->headers; }

long Reader::status() const { return d_->status; }

const std::string& Reader::effectiveUrl() const { return d_->effectiveUrl; }

void Reader::close() {
    // Set first so that later reads return -1 even when bytes are still buffered.
    d_->closed = true;
    d_->shutdown();
}

}  // namespace kvn::http
