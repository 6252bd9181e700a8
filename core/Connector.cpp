/*
 * Sends signed form posts to the catalogue server and fetches short plain texts with GET. A
 * catalogue request first asks the core's connection rule, then merges the command with the fixed
 * entries, writes the result as JSON, signs that text and posts it; the reply is parsed back into
 * a Value. The blocking and asynchronous forms share the request building and the reply reading,
 * and differ in which thread waits and how the result is delivered. The plain GET skips the rule
 * and passes its chunks through a loop that keeps split UTF-8 characters whole.
 */
#include "core/Connector.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/AppCore.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Utf8.h"
#include "platform/net/Http.h"

namespace kvn {

namespace {

// Atomic because the limit may be set on one thread while a fetch reads it on another.
std::atomic<double> g_stallLimit{15.0};

// Every catalogue request passes the connection rule of the core first. The
// application creates the core at launch; a test of another layer without a
// core gets no rule (and no side effects of building one).
bool allowedByConnectionRule() {
    auto core = AppCore::existing();
    return !core || core->checkConnection();
}

http::Request buildRequest(const std::optional<Dict>& command, const std::string& url,
                           double timeoutSeconds = Connector::kTimeoutSeconds,
                           size_t maxReplyBytes = Connector::kMaxReplyBytes) {
    http::Request req;
    req.url = url;
    req.method = "POST";
    req.body = Connector::formPostData(Connector::mergedRequest(command));
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.timeoutSeconds = timeoutSeconds;
    // Connecting is part of the whole transfer: with a timeout of 5 seconds the connect limit
    // becomes 5 at most.
    req.connectTimeoutSeconds = std::min(req.connectTimeoutSeconds, timeoutSeconds);
    req.maxBodyBytes = maxReplyBytes;
    return req;
}

std::optional<Value> readReply(const http::Response& resp) {
    if (!resp.ok) return std::nullopt;
    return Connector::parseAnswer(resp.body);
}

}  // namespace

std::string Connector::catalogueURL() {
    std::string url = paths::infoString("KVNCatalogueServerURL");
    return url.empty() ? std::string("http://127.0.0.1:8480/") : url;
}

std::string Connector::signingSalt() { return paths::infoString("KVNSigningSalt"); }

void Connector::setStallLimit(double seconds) { g_stallLimit = seconds; }
double Connector::stallLimit() { return g_stallLimit.load(); }

Dict Connector::mergedRequest(const std::optional<Dict>& command) {
    Dict merged{{"appver", paths::infoString("CFBundleVersion")}, {"appid", "3"}, {"free", "0"}};
    if (command)
        for (const auto& [k, v] : *command) merged[k] = v;
    return merged;
}

std::string Connector::formRequest(const Dict& dict) { return json::write(Value(dict)); }

std::string Connector::calcMD5(const std::string& text) { return md5HexUpper(text); }

std::string Connector::formPostData(const Dict& merged) {
    std::string j = formRequest(merged);
    // The signature covers exactly the text sent as the query, so both uses must share this one
    // string; changing j after signing would break the match.
    std::string s = calcMD5(j + signingSalt());
    return "act=index&sign=" + s + "&query=" + j;
}

std::optional<Value> Connector::parseAnswer(const std::string& text) {
    if (!utf8::isValid(text)) return std::nullopt;
    auto v = json::parse(text);
    if (!v || !(v->isDict() || v->isArray())) return std::nullopt;
    return v;
}

std::optional<Value> Connector::performSyncJSONRequest(const std::optional<Dict>& command, const std::string& toURL,
                                                      double timeoutSeconds, size_t maxReplyBytes) {
    if (!allowedByConnectionRule()) return std::nullopt;
    AppCore::setNetworkIndicatorVisible(true);
    http::Response resp = http::perform(buildRequest(command, toURL, timeoutSeconds, maxReplyBytes));
    std::optional<Value> reply = readReply(resp);
    // Nothing returns between raising and lowering, so a failed transfer lowers the counter too.
    AppCore::setNetworkIndicatorVisible(false);
    return reply;
}

void Connector::performAsyncJSONRequest(const Dict& command, const std::string& toURL, Callback callback) {
    if (!allowedByConnectionRule()) {
        // Called back later, on the main loop, never from inside this call.
        if (callback) postToMain([callback = std::move(callback)] { callback(std::nullopt); });
        return;
    }
    http::Request req = buildRequest(command, toURL);
    // Raised before the transfer starts, so that the lowering in its completion cannot come first.
    AppCore::setNetworkIndicatorVisible(true);
    // The transfer keeps the callback (and so its target) alive until it ends;
    // `done` runs exactly once on the main loop, which lowers the counter once.
    http::performAsync(req, [callback = std::move(callback)](const http::Response& resp) {
        AppCore::setNetworkIndicatorVisible(false);
        std::optional<Value> reply = readReply(resp);
        if (callback) callback(reply);
    });
}

std::string Connector::gatherText(const std::function<long(char*, size_t)>& read) {
    std::string out;
    std::string carry;     // the start of a character whose rest is in the next chunk
    size_t total = 0;
    char buf[kChunkBytes];
    auto core = AppCore::existing();
    for (;;) {
        long n = read(buf, sizeof buf);
        if (n <= 0) break;
        // Counts the bytes as read, even those of a chunk that is rejected below.
        if (core) core->updateCurrentSessionTraffic(n);
        std::string chunk = carry + std::string(buf, size_t(n));
        std::string_view view(chunk);
        // If a chunk ends with the first byte of a two-byte letter, tail is 1: the body stops
        // before that byte, which is carried to the front of the next chunk. Without this the
        // validity check would reject good text at the cut.
        size_t tail = utf8::incompleteTail(view);
        std::string_view body = view.substr(0, view.size() - tail);
        if (utf8::isValid(body) || utf8::isAscii(body)) {
            out.append(body);
            carry.assign(view.substr(body.size()));
        } else {
            break;  // neither UTF-8 nor ASCII: keep what came before
        }
        total += size_t(n);
        // Tested after the chunk is added: ten full chunks make 10240 and end the loop, while a
        // total of 10239 allows one more read and can reach 11263.
        if (total >= kStopBytes) break;
    }
    // An unfinished character still in carry is dropped here.
    return out;
}

std::string Connector::stringDataForURL(const std::string& url) {
    http::Request req;
    req.url = url;
    req.method = "GET";
    req.headers.emplace_back("User-Agent", kUserAgent);
    req.stallSeconds = stallLimit();
    req.timeoutSeconds = 60;
    http::Reader reader(req);
    if (!reader.open()) return "";
    // A read error ends the loop just as the end of the text does, so whatever arrived before it
    // is still returned.
    std::string text = gatherText([&reader](char* buf, size_t max) { return reader.read(buf, max); });
    reader.close();
    return text;
}

}  // namespace kvn
