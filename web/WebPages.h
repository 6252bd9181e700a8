#pragma once
// The two pages of the web-management site and the helpers that write
// answers. Called by MongooseDaemon's routing handler on the server's worker
// threads; page data is read and changed on the main loop through the site's
// gate, templates are read and pages formatted on the worker.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "web/MainLoopGate.h"
#include "web/WebPageData.h"

struct mg_connection;

namespace kvn::web {

// Request bodies above this size are refused (413) before they are read.
constexpr int64_t kMaxBodyBytes = 64 * 1024;

// What the pages work with; owned by MongooseDaemon, read by workers while
// the server runs (never changed then).
struct WebSite {
    std::string bundleName;  // CFBundleName: the "/%@.app/web/" prefix and the templates' "%@"
    std::string webFolder;   // the bundle's "web" folder (templates, images, styles)
    std::shared_ptr<WebPageData> data;
    MainLoopGate* gate = nullptr;
};

// One request as the handlers see it.
struct PageRequest {
    std::string method;  // GET, HEAD or POST
    bool sameOrigin = true;        // Origin absent or "http://" + Host
    bool formBody = false;         // POST with an application/x-www-form-urlencoded body
    std::string body;              // the POST body (only when formBody)
};

// Writes a status line, the given header lines and, unless headOnly, body.
// Every answer closes its connection.
bool sendResponse(mg_connection* conn, int status, const std::string& contentType,
                  const std::string& body, bool headOnly, const std::string& extraHeaders = "");
// Short plain-text error answers (404, 405, 413, 503, ...).
void sendError(mg_connection* conn, int status, bool headOnly, const std::string& extraHeaders = "");
const char* statusText(int status);

// "/records" and "/". Each returns the status it answered with.
int records_page_callback(mg_connection* conn, const PageRequest& req, const WebSite& site);
int stations_page_callback(mg_connection* conn, const PageRequest& req, const WebSite& site);

// A page's whole text, built before anything is sent.
struct BuiltPage {
    std::string html;
    bool ok = false;  // false: the main loop was not reached
};
BuiltPage buildRecordsPage(const PageRequest& req, const WebSite& site);
BuiltPage buildStationsPage(const PageRequest& req, const WebSite& site);

// The listed recording whose file name is exactly name (main loop reached
// through the gate); none when there is none or the loop was not reached.
struct RecordingLookup {
    bool reached = false;
    bool found = false;
    std::string filePath;
};
RecordingLookup findRecording(const std::string& name, const WebSite& site);

}  // namespace kvn::web
