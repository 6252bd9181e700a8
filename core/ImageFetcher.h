#pragma once
// Station and application logos: CellObject::downloadLogo asks the logo cache
// on a short-lived thread; a miss goes through the core's logo queue to
// ImageFetcher, which downloads logo_url on the main loop, shows the result
// and caches it.
//
// Threads: everything here runs on the main loop except the cache lookup
// (its own thread, StorageManager's lock), the download itself (its own
// thread) and LoadImageOperation::main (a queue thread). The lookup and
// download threads are kept and joined: at quit by shutdown(), in a process
// that never called it by an exit handler that runs before the TLS library's
// own clean-up. The logo-state flags of a CellObject are main-loop only.
//
// Every download raises the core's network-activity counter once when it
// starts and lowers it exactly once when it ends, however it ends (finished,
// failed, cancelled, discarded).
#include <atomic>
#include <functional>
#include <memory>
#include <set>

#include "core/CellObject.h"
#include "platform/foundation/Value.h"
#include "platform/net/Http.h"

namespace kvn {

class StorageManager;
class LoadImageOperation;

class ImageFetcher : public std::enable_shared_from_this<ImageFetcher> {
public:
    // What the logo loading takes from the core. The default reads the
    // installed AppCore; tests install their own store, queue and flags.
    struct Environment {
        std::function<std::shared_ptr<StorageManager>()> storageManager;
        // Adds the operation to the logo queue (at most 5 at once).
        std::function<void(std::shared_ptr<LoadImageOperation>)> addToLoaderQueue;
        std::function<bool()> stoppedWithNotAllowedConnection;
        std::function<void(bool)> setNetworkIndicatorVisible;
    };
    static void setEnvironment(Environment env);
    static void resetEnvironment();
    static Environment environment();

    // Largest logo body accepted; a longer one fails like a broken connection.
    static constexpr size_t kMaxLogoBytes = 8 * 1024 * 1024;

    // Main loop. Starts a download of obj's logo_url unless downloads are
    // stopped by the cellular rule (then the object stays loading).
    static void fetchImageForObject(const CellObjectRef& obj);
    // Main loop. Makes the downloader and starts its connection; it stays
    // alive (in the set of running downloads) until the connection ends.
    static std::shared_ptr<ImageFetcher> initFetchWithObject(const CellObjectRef& obj);

    // Main loop: downloads still running (tests, shutdown).
    static size_t runningCount();
    // Main loop: cancels every running download (each lowers the counter).
    static void cancelAll();
    // Main thread: waits for the threads of the cache lookups and downloads
    // (a cancelled download's ends within about a second) and joins them.
    static void joinThreads();
    // Main thread, at quit: cancelAll, then joinThreads.
    static void shutdown();

    // A downloader discarded while its connection runs cancels it.
    ~ImageFetcher();
    void cancel();
    const CellObjectRef& target() const { return target_; }

private:
    explicit ImageFetcher(CellObjectRef target) : target_(std::move(target)) {}
    void start();
    void connectionDidFinishLoading(const std::string& body);
    void connectionDidFailWithError(const std::string& error);
    void end();   // drops the connection and lowers the counter, once

    // The running transfer's cancel flag; present while the download runs.
    std::shared_ptr<std::atomic<bool>> fetchConnection_;
    std::string fetchedData_;
    CellObjectRef target_;
    std::function<void(bool)> indicator_;
    bool counted_ = false;
};

}  // namespace kvn
