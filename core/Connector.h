#pragma once
// The only client of the catalogue server. Every request is a signed form
// POSTed to the server's root address with a JSON reply; it also offers the
// plain-text GET the playlist reader and the song-title poller use.
//
// Threads: the blocking forms run on the calling thread. The asynchronous form
// may be started on any thread (normally the main loop); its callback always
// runs on the main loop, exactly once, after the starting call has returned.
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace kvn {

enum ServerCommand : int {
    ServerCommandEnterChannel = 1,
    ServerCommandListeners = 2,
    ServerCommandLeaveChannel = 3,   // part of the protocol, never sent
    ServerCommandCategories = 4,
    ServerCommandStationPage = 5,
    ServerCommandStationInfo = 6,
    ServerCommandRecommendedApps = 7,
    ServerCommandAddFavorite = 8,
    ServerCommandRemoveFavorite = 9,
    ServerCommandFavorites = 12,
    ServerCommandTopLists = 13,
};

class Connector {
public:
    // Receives the parsed reply (an object or a list), or none when the request
    // was refused by the connection rule, failed, or did not return JSON.
    // Runs on the main loop. An empty callback means nobody is called back.
    using Callback = std::function<void(const std::optional<Value>& reply)>;

    // The whole-transfer time limit of every catalogue request.
    static constexpr double kTimeoutSeconds = 60;
    // The largest reply body taken (after any decompression); a longer one
    // fails the request as a dropped connection would, so an endless or huge
    // reply cannot grow the process. A station entry is at most ~600 bytes of
    // JSON, so even a whole catalogue of 10,000 stations sent in one reply
    // (~6 MB) fits almost three times over; real replies are a few kilobytes.
    static constexpr size_t kMaxReplyBytes = 16 * 1024 * 1024;

    // Passes the connection rule, raises the activity counter, posts, reads the
    // reply, lowers the counter. None when refused (counter untouched) or failed.
    // timeoutSeconds bounds the whole transfer, connecting included, and
    // maxReplyBytes the body; callers that block the window pass tighter ones.
    static std::optional<Value> performSyncJSONRequest(const std::optional<Dict>& command, const std::string& toURL,
                                                       double timeoutSeconds = kTimeoutSeconds,
                                                       size_t maxReplyBytes = kMaxReplyBytes);
    // As above without blocking. A refused request calls back with none later
    // on the main loop and leaves the activity counter alone.
    static void performAsyncJSONRequest(const Dict& command, const std::string& toURL, Callback callback);

    // The fixed entries ("appver", "appid" "3", "free" "0") merged with the
    // command's own (which win).
    static Dict mergedRequest(const std::optional<Dict>& command);
    // "act=index&sign=" + MD5(J + salt) + "&query=" + J, J the compact JSON.
    static std::string formPostData(const Dict& merged);
    // Compact JSON text (keys in byte order).
    static std::string formRequest(const Dict& dict);
    // The parsed reply: an object or a list; none for anything else, for a
    // syntax error and for text that is not UTF-8.
    static std::optional<Value> parseAnswer(const std::string& text);
    // 32 upper-case hex digits of the MD5 of the text's bytes.
    static std::string calcMD5(const std::string& text);

    // Blocking plain-text GET with the fixed desktop User-Agent; not gated by
    // the connection rule and not counted by the activity counter, but every
    // chunk is added to the traffic counters. Reads chunks of at most 1024
    // bytes and stops once 10240 bytes or more have been gathered; ends with
    // what it has when the server stalls. "" when nothing could be read.
    static std::string stringDataForURL(const std::string& url);

    // The chunk loop of stringDataForURL over any reader: read(buf, max)
    // returns >0 bytes, 0 at the end, <0 on an error. A multi-byte UTF-8
    // character split across two chunks is carried into the next one.
    static std::string gatherText(const std::function<long(char* buf, size_t maxBytes)>& read);

    // The catalogue server's root address and the signing salt, from the
    // bundle's Info.plist ("KVNCatalogueServerURL", "KVNSigningSalt").
    static std::string catalogueURL();
    static std::string signingSalt();

    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.5) Gecko/2008120122 Firefox/3.0.5";
    static constexpr size_t kChunkBytes = 1024;
    static constexpr size_t kStopBytes = 10240;
    // Seconds without a byte after which the plain-text fetch gives up.
    static void setStallLimit(double seconds);
    static double stallLimit();
};

}  // namespace kvn
