#pragma once
// The embedded web server of the web-management site (CivetWeb). It runs
// while the web-management screen is shown: start and stop come from that
// screen on the main loop. Requests are served on the library's worker
// threads (up to 100); one routing handler answers every path:
//   "/"                         the user-stations page  (GET, HEAD, POST)
//   "/records"                  the recordings page     (GET, HEAD, POST)
//   "/<bundle>.app/web/<file>"  a file of the bundle's "web" folder (GET, HEAD)
//   "/Documents/<name>"         a listed recording's file (GET, HEAD)
// and 404 for everything else. There is no document root, so the library
// never lists folders, runs scripts or serves any other file.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "web/MainLoopGate.h"
#include "web/WebPages.h"

struct mg_context;

namespace kvn {

class MongooseDaemon {
public:
    // The application's server: the site is taken from the bundle
    // (CFBundleName, its "web" folder) and AppCore's managers at each start.
    MongooseDaemon();
    // Tests and tools: a given bundle name, web folder and page data.
    MongooseDaemon(std::string bundleName, std::string webFolder, std::shared_ptr<web::WebPageData> data);
    ~MongooseDaemon();  // stops a running server
    MongooseDaemon(const MongooseDaemon&) = delete;
    MongooseDaemon& operator=(const MongooseDaemon&) = delete;

    // ports: the library's "listening_ports" text ("8080", "127.0.0.1:0").
    void startMongooseDaemon(const std::string& ports);
    // Starts a fresh server; false (and a console line) when it could not
    // listen, for instance because the port is taken. A running server is
    // stopped first.
    bool startHTTP(const std::string& ports);
    // Releases workers waiting for the main loop (their requests fail), then
    // stops the library and waits for its threads. Nothing without a server.
    void stopMongooseDaemon();

    // The device's address for the screen: the host name + ".local" look-up,
    // else the first non-loopback IPv4 address of an interface that is up.
    static std::optional<std::string> localIPAddress();

    mg_context* ctx() const { return ctx_; }
    void setCtx(mg_context* ctx) { ctx_ = ctx; }
    bool isRunning() const { return ctx_ != nullptr; }
    // The port actually listened on (the first one), 0 when stopped.
    int port() const { return port_; }

private:
    void refreshSite();

    std::string fixedBundleName_, fixedWebFolder_;  // empty: from the bundle
    std::shared_ptr<web::WebPageData> fixedData_;   // null: AppCore's managers
    web::WebSite site_;        // set before start, read by workers while running
    web::MainLoopGate gate_;
    mg_context* ctx_ = nullptr;  // main loop (start/stop)
    int port_ = 0;
};

namespace web {
// The routing handler: answers one request on a worker thread; returns the status sent.
int routeRequest(mg_connection* conn, const WebSite& site);
// The application's page data on AppCore's managers (AppPageData.cpp).
std::shared_ptr<WebPageData> makeAppPageData();
}  // namespace web

}  // namespace kvn
