#include "engine/FormatProbe.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "core/AppCore.h"
#include "engine/PlayerProtocol.h"
#include "engine/PlaylistParser.h"
#include "platform/net/ReadStream.h"

namespace kvn {

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.5) Gecko/2008120122 Firefox/3.0.5";
constexpr double kProbeSeconds = 10.0;    // the whole type probe
constexpr size_t kMaxIcyHead = 16 * 1024; // an ICY head longer than this is not a head
// A parked connection older than this is closed rather than handed over: the
// server has been held back meanwhile, and a fresh start is cleaner.
constexpr double kParkedSeconds = 5.0;

// The one connection parked for the stream engine. Never destroyed, so a
// thread finishing at exit never finds it gone.
struct Parked {
    std::mutex m;
    std::unique_ptr<ReadStream> stream;   // guarded by m
    std::string url;                      // guarded by m
    std::chrono::steady_clock::time_point at;   // guarded by m
};
Parked& parked() {
    static Parked* p = new Parked;
    return *p;
}

void park(const std::string& url, std::unique_ptr<ReadStream> stream) {
    Parked& p = parked();
    std::unique_ptr<ReadStream> old;
    {
        std::lock_guard<std::mutex> lk(p.m);
        old = std::move(p.stream);
        p.stream = std::move(stream);
        p.url = url;
        p.at = std::chrono::steady_clock::now();
    }
    // `old` closes here, outside the lock.
}

void countTraffic(long n) {
    if (n <= 0) return;
    if (auto core = AppCore::existing()) core->updateCurrentSessionTraffic(n);
}

std::string trimLine(const std::string& s) {
    size_t b = 0, e = s.size();
    auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (b < e && sp(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && sp(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Blocking read of up to max bytes from a stream driven on this thread: it
// waits for the stream's own events, so it returns as soon as bytes arrive.
long readBlocking(ReadStream& s, uint8_t* buf, size_t max, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        long n = s.read(buf, max);
        if (n != 0) return n;
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return -1;
        if (!s.runUntilEvent(left)) return s.read(buf, max);   // 0 at the end, -1 after an error
    }
}

// The reply head of an "ICY" reply read as body bytes, bounded in size and time.
// Every byte read is appended to `raw`; the caller counts them as traffic.
std::optional<std::string> dataForStream(ReadStream& s, std::chrono::steady_clock::time_point deadline,
                                         std::string& raw) {
    std::string got;
    bool icy = false;
    uint8_t buf[1024];
    for (;;) {
        long n = readBlocking(s, buf, sizeof buf, deadline);
        if (n <= 0) return icy ? std::optional<std::string>(got) : std::nullopt;
        raw.append(reinterpret_cast<const char*>(buf), size_t(n));
        got.append(reinterpret_cast<const char*>(buf), size_t(n));
        bool ascii = true;
        for (unsigned char c : got)
            if (c >= 0x80) {
                ascii = false;
                break;
            }
        if (!ascii || got.rfind("ICY", 0) != 0) {
            if (!icy) return std::nullopt;   // a plain reply ends the probe after its first read
            // The head stopped decoding as text: take what was gathered as the head.
            return got;
        }
        icy = true;
        size_t pos = 0;
        while (pos < got.size()) {
            size_t nl = got.find_first_of("\r\n", pos);
            if (nl == std::string::npos) break;
            size_t end = nl + 1;
            if (got[nl] == '\r' && end < got.size() && got[end] == '\n') ++end;
            if (trimLine(got.substr(pos, nl - pos)).empty()) return got.substr(0, end);
            pos = end;
        }
        if (got.size() >= kMaxIcyHead) return got;   // no end of head: give up reading
    }
}

// The type a content-type line of an ICY head announces; the last matching line wins.
uint32_t fileTypeFromIcyHead(const std::string& text) {
    uint32_t result = FileTypeHintNone;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find_first_of("\r\n", pos);
        std::string line = trimLine(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (lower(line).rfind("content-type", 0) == 0) {
            size_t c = line.find(':');
            std::string v = c == std::string::npos ? std::string() : line.substr(c + 1);
            size_t a = v.find("audio/");
            if (a != std::string::npos) result = FormatProbe::fileTypeIDForContentType(v.substr(a + 6));
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return result;
}

}  // namespace

uint32_t FormatProbe::fileTypeIDForContentType(const std::string& t) {
    if (t == "mpeg") return fourCC("MPG3");
    if (t == "aacp") return fourCC("adts");
    return FileTypeHintNone;
}

uint32_t FormatProbe::fileTypeForExtension(const std::string& ext) {
    static const std::pair<const char*, uint32_t> table[] = {
        {"mp3", fourCC("MPG3")}, {"wav", fourCC("WAVE")}, {"aifc", fourCC("AIFC")}, {"aiff", fourCC("AIFF")},
        {"m4a", fourCC("m4af")}, {"mp4", fourCC("mp4f")}, {"caf", fourCC("caff")},  {"aac", fourCC("adts")},
    };
    for (const auto& e : table)
        if (ext == e.first) return e.second;
    return FileTypeHintNone;
}

bool FormatProbe::streamEngineReads(uint32_t fileType) {
    return fileType == fourCC("MPG3") || fileType == fourCC("adts");
}

namespace {

// The probe; with `keep`, a connection whose reply header names a type the
// stream engine reads is parked for it instead of being closed.
uint32_t probe(const std::string& url, bool keep) {
    ReadStream::Options o;
    o.url = url;
    o.headers.emplace_back("User-Agent", kUserAgent);
    o.connectTimeoutSeconds = kProbeSeconds;
    auto s = std::make_unique<ReadStream>(o);
    if (!s->setShouldAutoredirect(true) || !s->open()) return FileTypeHintNone;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(kProbeSeconds));
    std::string raw;
    std::optional<std::string> icyHead = dataForStream(*s, deadline, raw);
    uint32_t result = FileTypeHintNone;
    if (auto ct = s->header("Content-Type")) {
        size_t a = ct->find("audio/");
        if (a != std::string::npos) result = FormatProbe::fileTypeIDForContentType(ct->substr(a + 6));
    }
    bool fromHeader = result != FileTypeHintNone;
    if (!fromHeader && icyHead) result = fileTypeFromIcyHead(*icyHead);
    // Only a reply whose header named the type goes on to the engine: its
    // body is the stream from its first byte.
    if (keep && fromHeader && !raw.empty() && FormatProbe::streamEngineReads(result)) {
        s->unread(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
        park(url, std::move(s));   // the engine counts these bytes when it reads them
        return result;
    }
    countTraffic(long(raw.size()));
    s->close();
    return result;
}

}  // namespace

uint32_t FormatProbe::requestStreamType(const std::string& url) { return probe(url, false); }

uint32_t FormatProbe::determineFormat(const std::string& url) {
    // A known extension decides without a request. The types the stream
    // engine cannot parse go to the decoding engine rather than failing
    // through the retry cycle.
    uint32_t hint = fileTypeForExtension(PlaylistParser::pathExtension(url));
    if (hint == FileTypeHintNone) hint = probe(url, true);
    return streamEngineReads(hint) ? hint : FileTypeHintNone;
}

std::unique_ptr<ReadStream> FormatProbe::takeProbedStream(const std::string& url) {
    Parked& p = parked();
    std::unique_ptr<ReadStream> s;
    bool fresh;
    {
        std::lock_guard<std::mutex> lk(p.m);
        if (!p.stream || p.url != url) return nullptr;
        s = std::move(p.stream);
        fresh = std::chrono::steady_clock::now() - p.at < std::chrono::duration<double>(kParkedSeconds);
    }
    if (!fresh) return nullptr;   // closed here
    return s;
}

void FormatProbe::dropProbedStream() { park(std::string(), nullptr); }

}  // namespace kvn
