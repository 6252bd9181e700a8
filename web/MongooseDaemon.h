#pragma once
// The embedded web server of the web-management site (CivetWeb). It runs
// while the web-management screen is shown: start and stop come from that
// screen on the main loop. Requests are served on the library's worker
// threads (up to 100); one routing table (web/WebRoutes.cpp) answers every
// path:
//   "/"                         the user-stations page  (GET, HEAD, POST)
//   "/records"                  the recordings page     (GET, HEAD, POST)
//   "/<bundle>.app/web/<file>"  a file of the bundle's "web" folder (GET, HEAD)
//   "/Documents/<name>"         a listed recording's file (GET, HEAD)
// and 404 for everything else. There is no document root, so the library
// never lists folders, runs scripts or serves any other file. Requests that
// name a host this machine does not answer to are refused (421): a site of
// another name that rebinds its name to our address gets nothing. Requests
// the library cannot parse get our own fixed 400, never the library's page.
//
// Slow or greedy clients (web::RequestGuard) are held to these figures:
//   - 100 workers, the library's default;
//   - at most 16 requests of one client address in progress at once (more
//     are answered 503 at once): a browser opens at most 6 connections to a
//     site, so two browsers and a download manager on one computer fit,
//     while 84 workers stay free for every other address;
//   - a request's head within 3 s, its body (at most 64 KiB) within 10 s
//     more (else 408): a form's body is under 2 KiB and comes with the head,
//     and 10 s carries the largest allowed body even at 6.4 KiB/s;
//   - an answer must average 8 KiB/s (64 kbit/s) of what the client has
//     acknowledged over every 10 s window, and may stall 10 s at most: a
//     hundredth of a slow Wi-Fi, yet a client reading at 1 KiB/s loses its
//     worker within 20 s.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

    // Tests and tools: other serving figures for the next start (see above).
    void setLimits(const web::ServingLimits& limits) { limits_ = limits; }

    // ports: the library's "listening_ports" text ("8080", "127.0.0.1:0").
    void startMongooseDaemon(const std::string& ports);
    // Starts a fresh server; false (and a console line) when it could not
    // listen, for instance because the port is taken. A running server is
    // stopped first, and the previous stop's teardown is waited for.
    bool startHTTP(const std::string& ports);
    // Closes the listener (the port refuses new connections when this
    // returns) and releases workers waiting for the main loop; the library's
    // threads and the connections they still hold are ended in the
    // background, so the main loop is never held by a stalled client.
    // Nothing without a server.
    void stopMongooseDaemon();
    // Waits until the last stop's background teardown has finished: every
    // thread and socket of that server is gone (start and the destructor do
    // this themselves).
    void waitForTeardown();

    // The device's address for the screen: the host name + ".local" look-up,
    // else defaultRouteAddress(). Blocks for as long as the resolver takes
    // (a DNS server that never answers: its timeouts, up to 30 s): never
    // on the main loop, which uses lookUpHostAddress.
    static std::optional<std::string> localIPAddress();
    // The host name + ".local" look-up on a thread of its own. done gets, on
    // the main loop, the name's first IPv4 address, or none: the name did not
    // resolve (a "resolv: ..." line on the console) or resolved to a
    // loopback address, useless to another computer. At most one look-up
    // runs in the process: a call while one runs gets that one's answer.
    // Nothing waits for the look-up, not even the quit: it may still be
    // stuck in the resolver when the process ends.
    // Any thread. done runs only if owner is still alive then; it may be
    // released on the look-up's thread, so it must hold weak references only.
    static void lookUpHostAddress(std::weak_ptr<const void> owner,
                                  std::function<void(std::optional<std::string>)> done);
    // The IPv4 address of the interface that carries the default route (the
    // one the reachability check names): the network a computer that can
    // reach this one is on, never a container bridge or a VPN's address that
    // happen to come first. None without one. Does not block.
    static std::optional<std::string> defaultRouteAddress();
    // Tests: what lookUpHostAddress resolves with instead of the system's
    // resolver (called on the look-up's thread); nullptr restores it.
    static void setHostResolver(std::function<std::optional<std::string>()> resolve);

    mg_context* ctx() const { return ctx_; }
    void setCtx(mg_context* ctx) { ctx_ = ctx; }
    bool isRunning() const { return ctx_ != nullptr; }
    // The port actually listened on (the first one), 0 when stopped.
    int port() const { return port_; }

private:
    void refreshSite();

    std::string fixedBundleName_, fixedWebFolder_;  // empty: from the bundle
    std::shared_ptr<web::WebPageData> fixedData_;   // null: AppCore's managers
    // Set before start, read by workers while running and until the
    // teardown has ended.
    web::WebSite site_;
    web::MainLoopGate gate_;
    web::ServingLimits limits_;  // main loop
    mg_context* ctx_ = nullptr;  // main loop (start/stop)
    int port_ = 0;
    std::vector<int> listeners_;  // the library's listening sockets (its own)
    std::thread teardown_;        // the last stop's background part
};

}  // namespace kvn
