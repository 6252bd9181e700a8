#pragma once
// The two pages of the web-management site. Built for the routing
// (web/WebRoutes.h) on the server's worker threads from the published
// snapshot of the page data; a page's form action is applied on the main
// loop through the site's gate, templates are read and pages formatted on
// the worker. Sending them is web/WebAnswers.h's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "web/MainLoopGate.h"
#include "web/RequestGuard.h"
#include "web/WebPageData.h"

namespace kvn::web {

// Request bodies above this size are refused (413) before they are read.
constexpr int64_t kMaxBodyBytes = 64 * 1024;

// The host names this machine answers to: every interface address (IPv6
// without its brackets), the host name and its ".local" name, localhost,
// every loopback address (127.x.x.x) and ::1. Any thread.
class AllowedHosts {
public:
    // The port a Host header may name (none named is fine too).
    void setPort(int port);
    // A Host header's value: "name", "name:port", "[v6]" or "[v6]:port".
    // A name not known is looked up again (at most once a second), as the
    // machine's addresses can change while the server runs.
    bool allows(const std::string& hostHeader);

private:
    bool knows(const std::string& name);  // mutex_ held
    void refresh();                       // mutex_ held

    std::mutex mutex_;
    std::set<std::string> names_;  // lower case
    int port_ = 0;
    std::chrono::steady_clock::time_point refreshed_{};
};

// Whether a form post comes from our own pages: its Origin, or when there is
// none its Referer, names http:// and exactly the Host it was sent to. A post
// with neither (not from a browser) counts as our own.
bool postFromOwnPage(const std::string& origin, const std::string& referer, const std::string& host);

// What the pages work with; owned by MongooseDaemon, read by workers while
// the server runs (never changed then).
struct WebSite {
    std::string bundleName;  // CFBundleName: the "/%@.app/web/" prefix and the templates' "%@"
    std::string webFolder;   // the bundle's "web" folder (templates, images, styles)
    std::shared_ptr<WebPageData> data;          // main loop only (through gate)
    std::shared_ptr<PageSnapshots> snapshots;   // what workers read
    std::shared_ptr<AllowedHosts> hosts;
    MainLoopGate* gate = nullptr;
    std::shared_ptr<RequestGuard> guard;         // made at each start, gone after the stop
    std::atomic<bool> stopping{false};  // set when the server is being stopped
};

// One request as the handlers see it.
struct PageRequest {
    std::string method;  // GET, HEAD or POST
    bool sameOrigin = true;        // see postFromOwnPage
    bool formBody = false;         // POST with an application/x-www-form-urlencoded body
    std::string body;              // the POST body (only when formBody)
};

// The page template file of the string tables' language: the folder named by
// "webPageLanguage" inside the web folder when it has the file, else the
// web folder's own (English) one.
std::string templatePath(const WebSite& site, const std::string& file);

// A page's whole text, built before anything is sent: html, with the shared
// recording blocks (when any) going in at insertAt.
struct BuiltPage {
    std::string html;
    std::shared_ptr<const PageSnapshot::RecordBlocks> blocks;
    size_t insertAt = 0;
    bool ok = false;  // false: the main loop was not reached (a post while stopping)
};
BuiltPage buildRecordsPage(const PageRequest& req, const WebSite& site);
BuiltPage buildStationsPage(const PageRequest& req, const WebSite& site);

// The listed recording whose file name is exactly name, in the latest
// snapshot; none when there is none.
struct RecordingLookup {
    bool found = false;
    std::string filePath;
};
RecordingLookup findRecording(const std::string& name, const WebSite& site);

}  // namespace kvn::web
