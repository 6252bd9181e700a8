// libcurl multi-handle read stream; see the header for the threading rule.
#include "platform/net/ReadStream.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace kvn {

namespace {
// Run through std::call_once in the constructor, so streams constructed at the same time on
// several threads initialise libcurl once, and none goes on before that is finished.
std::once_flag gCurlInit;

// Sizes are compared first, so the loop can index both strings with one counter. The casts to
// unsigned char matter because std::tolower is undefined for negative values, which a plain char
// can hold for bytes above 127.
bool ieq(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Also removes the '\r' that remains when a head is split at '\n'. Text that is all white space
// gives an empty string, since both ends meet.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}
}  // namespace

// Holds the state shared by the libcurl callbacks and the engine loop. onWrite fills `buf` and
// onHeader fills the head while run() is inside curl_multi_perform; run() then turns that state
// into client events, and read() drains the buffer. libcurl keeps raw pointers to this object, so
// it must stay at one address until close() has released the easy handle.
struct ReadStream::Impl {
    Options opt;
    Client client;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {0};

    // Engine thread only.
    std::vector<uint8_t> buf;
    // Offset of the first unread byte in `buf`; never larger than buf.size(), or buffered() would
    // wrap round. Reading moves this offset instead of erasing bytes.
    size_t head = 0;
    bool paused = false;
    bool transferDone = false;
    // Only meaningful once transferDone is set; until then it stays CURLE_OK, even for a transfer
    // that will fail.
    CURLcode result = CURLE_OK;
    bool finalDelivered = false;
    bool opened = false;
    bool closed = false;
    // False from the moment a bytes-available event is sent until the client reads or unreads, or
    // run() decides to offer the bytes again. It keeps the loop from repeating the event at full
    // speed.
    bool consumedSinceEvent = true;
    long status = 0;
    bool icy = false;
    bool sawStatusLine = false;
    std::vector<std::pair<std::string, std::string>> headers;

    std::atomic<bool> wake{false};
    std::mutex multiMutex;   // guards `multi` for wakeup() from other threads

    size_t buffered() const { return buf.size() - head; }

    // libcurl takes an "ICY 200 OK" reply for HTTP/0.9 and hands its head to
    // us as body bytes: split the head off here, so headers() and status()
    // work alike for both kinds of reply and the body is only the stream.
    std::string icyHead;
    bool bodyStarted = false;

    // Returns true while the piece belongs, at least in part, to an ICY head; `used` is then how
    // many of its bytes the head took. Example: "ICY 200 OK\r\n" (12 bytes) is held whole. If
    // "\r\nAB" follows, the blank line is found at 10, so used = 10 + 4 - 12 = 2 and "AB" is body.
    bool takeIcyHead(const char* p, size_t len, size_t& used) {
        used = 0;
        if (bodyStarted || sawStatusLine) return false;
        size_t before = icyHead.size();
        icyHead.append(p, len);
        // With fewer than three bytes gathered nothing is decided yet: a first piece of "I" is
        // held until more arrives.
        if (icyHead.size() >= 3 && icyHead.compare(0, 3, "ICY") != 0) {
            bodyStarted = true;
            return false;   // not ICY: caller stores everything gathered
        }
        size_t end = icyHead.find("\r\n\r\n");
        size_t endLen = 4;
        size_t lf = icyHead.find("\n\n");
        // Servers may end lines with a bare '\n', so whichever blank line comes first ends the
        // head. A later one would belong to the body.
        if (lf != std::string::npos && (end == std::string::npos || lf < end)) {
            end = lf;
            endLen = 2;
        }
        if (end == std::string::npos) {
            if (icyHead.size() > 16 * 1024) {   // no end of head: treat it all as body
                bodyStarted = true;
                return false;
            }
            used = len;
            return true;
        }
        // This local is the head's text and hides the member `head`, the read offset, for the rest
        // of the function.
        std::string head = icyHead.substr(0, end);
        size_t pos = 0;
        while (pos <= head.size()) {
            size_t nl = head.find('\n', pos);
            std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            // Goes through the same parser as real HTTP headers, which sets status, `icy` and
            // sawStatusLine and trims the '\r' left by the split.
            onHeader(line.data(), 1, line.size(), this);
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        bodyStarted = true;
        used = (end + endLen) - before;   // bytes of this piece that belonged to the head
        icyHead.clear();
        return true;
    }

    static size_t onWrite(char* p, size_t size, size_t n, void* ud) {
        auto* d = static_cast<Impl*>(ud);
        size_t len = size * n;
        // Back-pressure: libcurl may read many chunks in one perform call, so
        // the pause is taken here; the refused chunk is delivered again after
        // the reader has drained the buffer and resumed the transfer.
        if (d->buffered() >= d->opt.maxBufferedBytes) {
            d->paused = true;
            // libcurl hands over the refused chunk again in full, so this return must come before
            // any byte of it is stored. As the test precedes the append, the buffer can exceed the
            // limit by the chunk let in last.
            return CURL_WRITEFUNC_PAUSE;
        }
        if (!d->bodyStarted) {
            size_t used = 0;
            bool held = d->takeIcyHead(p, len, used);
            if (held) {
                // The whole length is reported as taken although nothing reached `buf`; any other
                // count would make libcurl abort the transfer.
                if (!d->bodyStarted) return len;   // still inside the head
                d->buf.insert(d->buf.end(), p + used, p + len);
                return len;
            }
            // Not an ICY head: what was gathered before this piece is body too.
            std::string gathered =
                d->icyHead.size() >= len ? d->icyHead.substr(0, d->icyHead.size() - len) : std::string();
            // takeIcyHead has appended this piece to icyHead as well, hence the cut of the last
            // `len` bytes. Example: "ID" then "3x" gathers "ID3x"; only "ID" is stored here, and
            // "3x" follows through the normal append below.
            d->icyHead.clear();
            d->buf.insert(d->buf.end(), gathered.begin(), gathered.end());
            d->bodyStarted = true;
        }
        // Drops bytes already read once they make up half the buffer, so a move costs no more than
        // about what was consumed: with 1000 bytes and head at 600, 400 are moved. Erasing on
        // every read would move the remainder each time.
        if (d->head > 0 && d->head >= d->buf.size() / 2) {
            d->buf.erase(d->buf.begin(), d->buf.begin() + long(d->head));
            d->head = 0;
        }
        d->buf.insert(d->buf.end(), p, p + len);
        return len;
    }

    static size_t onHeader(char* p, size_t size, size_t n, void* ud) {
        auto* d = static_cast<Impl*>(ud);
        size_t len = size * n;
        std::string line(p, len);
        std::string t = trim(line);
        if (t.rfind("HTTP/", 0) == 0 || t.rfind("ICY", 0) == 0) {
            // A new response (after a redirect or a 100 Continue) replaces the old head.
            d->headers.clear();
            d->icy = t.rfind("ICY", 0) == 0;
            d->sawStatusLine = true;
            // "HTTP/1.1 302 Found" gives 302, as strtol stops at the space after the digits; a
            // line without a space gives 0.
            size_t sp = t.find(' ');
            d->status = sp == std::string::npos ? 0 : std::strtol(t.c_str() + sp + 1, nullptr, 10);
        } else if (!t.empty()) {
            // Split at the first colon only, so a value such as "10:20" stays whole. Lines without
            // a colon are dropped, repeated names are all kept.
            size_t c = t.find(':');
            if (c != std::string::npos) d->headers.emplace_back(trim(t.substr(0, c)), trim(t.substr(c + 1)));
        }
        return len;
    }

    // Only records the outcome. The final event is left to run(), which holds it back until the
    // buffered bytes have been read.
    void drainMessages() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                transferDone = true;
                result = msg->data.result;
            }
        }
    }

    void applyBackPressure() {}
    // Resumes at half the limit rather than just below it, so the transfer does not stop and start
    // on every small read: with a limit of 1000, it resumes under 500.
    void releaseBackPressure() {
        if (paused && buffered() < opt.maxBufferedBytes / 2) {
            // Cleared before the call because curl_easy_pause may deliver the held chunk through
            // onWrite at once, and that can set `paused` again.
            paused = false;
            curl_easy_pause(easy, CURLPAUSE_CONT);
        }
    }
};

ReadStream::ReadStream(Options options) : d_(std::make_unique<Impl>()) {
    std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d_->opt = std::move(options);
}

ReadStream::~ReadStream() { close(); }

// open() copies the option into the curl handle, so a later change would have no effect and is
// refused.
bool ReadStream::setShouldAutoredirect(bool on) {
    if (d_->opened) return false;
    d_->opt.followRedirects = on;
    return true;
}

void ReadStream::setClient(Client client) { d_->client = std::move(client); }

bool ReadStream::open() {
    Impl& d = *d_;
    if (d.opened || d.closed) return false;
    d.easy = curl_easy_init();
    d.multi = curl_multi_init();
    if (!d.easy || !d.multi) return false;
    CURL* e = d.easy;
    curl_easy_setopt(e, CURLOPT_URL, d.opt.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Shoutcast-style servers answer "ICY 200 OK"; libcurl treats that as
    // HTTP/0.9 and refuses it unless told otherwise.
    curl_easy_setopt(e, CURLOPT_HTTP09_ALLOWED, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, d.opt.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(d.opt.maxRedirects));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // No limit on the whole transfer is set, since a stream may run indefinitely; only connecting
    // and, below, stalling are timed.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(d.opt.connectTimeoutSeconds * 1000));
    if (d.opt.stallSeconds > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Whole seconds only: 2.9 becomes 2, and 0.5 would become 0, which switches the check off,
        // hence the minimum of 1.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(d.opt.stallSeconds)));
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d.errbuf);
    // libcurl does not copy this list, so it has to live until the easy handle is gone; close()
    // frees it.
    for (auto& h : d.opt.headers) d.headerList = curl_slist_append(d.headerList, (h.first + ": " + h.second).c_str());
    if (d.headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, d.headerList);
    if (curl_multi_add_handle(d.multi, e) != CURLM_OK) return false;
    d.opened = true;
    return true;
}

bool ReadStream::runFor(double seconds) { return run(seconds, false); }

bool ReadStream::runUntilEvent(double seconds) { return run(seconds, true); }

// Returns true when the caller may run again (time up, woken, or an event sent in event mode) and
// false once the stream is closed, finished or was never opened. Even with 0 seconds the transfer
// is driven once, unless a wakeup is pending.
bool ReadStream::run(double seconds, bool returnOnEvent) {
    Impl& d = *d_;
    if (!d.opened || d.closed || d.finalDelivered) return false;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (d.wake.exchange(false)) return true;
        int running = 0;
        curl_multi_perform(d.multi, &running);
        d.drainMessages();
        d.applyBackPressure();
        if (d.buffered() > 0 && d.consumedSinceEvent) {
            d.consumedSinceEvent = false;
            if (d.client) d.client(*this, kEventHasBytesAvailable);
            // The client may call close() from inside its event, after which the curl handles are
            // gone and the loop must not touch them.
            if (d.closed) return false;
            if (returnOnEvent || clock::now() >= deadline) return true;
            continue;
        }
        // Bytes from an earlier event are still unread, so event mode returns at once without
        // sending another.
        if (returnOnEvent && d.buffered() > 0) return true;
        // Waiting for an empty buffer lets the client read everything that arrived before it hears
        // of the end or the error.
        if (d.transferDone && d.buffered() == 0) {
            d.finalDelivered = true;
            bool failed = d.result != CURLE_OK;
            if (d.client) d.client(*this, failed ? kEventErrorOccurred : kEventEndEncountered);
            return false;
        }
        auto now = clock::now();
        if (now >= deadline) return true;
        // Rounded up, so a remainder of 0.4 ms waits 1 ms instead of polling with 0 and spinning.
        int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        // With unread bytes the client did not take, wait briefly and offer them again.
        if (d.buffered() > 0) {
            ms = std::min(ms, 20);
            d.consumedSinceEvent = true;
        }
        curl_multi_poll(d.multi, nullptr, 0, ms, nullptr);
    }
}

void ReadStream::wakeup() {
    // Set before the poll is interrupted, so the loop finds the flag when it comes round. The lock
    // keeps close() from destroying the multi handle during the call; after close() only the flag
    // is set.
    d_->wake = true;
    std::lock_guard<std::mutex> lk(d_->multiMutex);
    if (d_->multi) curl_multi_wakeup(d_->multi);
}

long ReadStream::read(uint8_t* buffer, size_t maxBytes) {
    Impl& d = *d_;
    size_t n = std::min(maxBytes, d.buffered());
    // 0 means either nothing yet or the end of the body; the end event tells them apart. -1
    // appears only after a failed transfer's buffered bytes are used up.
    if (n == 0) return (d.transferDone && d.result != CURLE_OK) ? -1 : 0;
    std::memcpy(buffer, d.buf.data() + d.head, n);
    d.head += n;
    d.consumedSinceEvent = true;
    if (d.head == d.buf.size()) {
        d.buf.clear();
        d.head = 0;
    }
    // Comes last because resuming can call onWrite, which changes `buf` and `head`.
    if (d.easy && !d.closed) d.releaseBackPressure();
    return long(n);
}

// Puts bytes back in front of the unread ones, so the next read() returns them first, and lets
// run() announce them again. The buffer limit is not applied here.
void ReadStream::unread(const uint8_t* data, size_t size) {
    Impl& d = *d_;
    if (size == 0) return;
    d.buf.insert(d.buf.begin() + long(d.head), data, data + size);
    d.consumedSinceEvent = true;
}

bool ReadStream::hasBytesAvailable() const { return d_->buffered() > 0; }
long ReadStream::status() const { return d_->status; }

// The first match wins when a name is repeated; headers() has them all.
std::optional<std::string> ReadStream::header(const std::string& name) const {
    for (auto& h : d_->headers)
        if (ieq(h.first, name)) return h.second;
    return std::nullopt;
}

const std::vector<std::pair<std::string, std::string>>& ReadStream::headers() const { return d_->headers; }
bool ReadStream::isIcyReply() const { return d_->icy; }

std::string ReadStream::errorText() const {
    if (d_->errbuf[0]) return d_->errbuf;
    return d_->result == CURLE_OK ? std::string() : std::string(curl_easy_strerror(d_->result));
}

// Repeated calls do nothing, so the destructor can call it after an explicit close. The easy
// handle leaves the multi handle before either is destroyed, and the header list goes last because
// the easy handle refers to it. Buffered bytes, status and headers stay readable.
void ReadStream::close() {
    Impl& d = *d_;
    if (d.closed) return;
    d.closed = true;
    if (d.multi && d.easy) curl_multi_remove_handle(d.multi, d.easy);
    if (d.easy) curl_easy_cleanup(d.easy);
    d.easy = nullptr;
    {
        std::lock_guard<std::mutex> lk(d.multiMutex);
        if (d.multi) curl_multi_cleanup(d.multi);
        d.multi = nullptr;
    }
    if (d.headerList) curl_slist_free_all(d.headerList);
    d.headerList = nullptr;
}

}  // namespace kvn
