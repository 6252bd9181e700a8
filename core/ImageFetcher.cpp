#include "core/ImageFetcher.h"

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <thread>

#include "core/AppCore.h"
#include "core/LoadImageOperation.h"
#include "core/StorageManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadSet.h"
#include "platform/graphics/Image.h"

namespace kvn {

namespace {

ImageFetcher::Environment defaultEnvironment() {
    ImageFetcher::Environment env;
    env.storageManager = []() -> std::shared_ptr<StorageManager> {
        std::shared_ptr<AppCore> core = AppCore::existing();
        return core ? core->storageManager() : nullptr;
    };
    env.addToLoaderQueue = [](std::shared_ptr<LoadImageOperation> op) {
        std::shared_ptr<AppCore> core = AppCore::existing();
        if (core) {
            core->loaderQueue().addOperation([op] { op->main(); });
        } else {
            op->main();
        }
    };
    env.stoppedWithNotAllowedConnection = [] {
        std::shared_ptr<AppCore> core = AppCore::existing();
        return core && core->stoppedWithNotAllowedConnection();
    };
    env.setNetworkIndicatorVisible = [](bool visible) { AppCore::setNetworkIndicatorVisible(visible); };
    return env;
}

std::mutex& envMutex() {
    static std::mutex m;
    return m;
}

// Guarded by envMutex(). Never destroyed: downloads may still end while the
// process exits.
ImageFetcher::Environment& envStorage() {
    static auto* env = new ImageFetcher::Environment(defaultEnvironment());
    return *env;
}

// The running downloads; main loop only. Never destroyed (see above).
std::set<std::shared_ptr<ImageFetcher>>& running() {
    static auto* set = new std::set<std::shared_ptr<ImageFetcher>>();
    return *set;
}

// At exit, downloads still running are ended and joined before the TLS
// library cleans up after itself (a process that never called shutdown()).
void joinAtExit() {
    http::abortAll();
    ImageFetcher::joinThreads();
}

// The cache lookups' and the downloads' threads. Never destroyed: the exit
// handler above joins them.
ThreadSet& logoThreads() {
    static ThreadSet& threads = [&]() -> ThreadSet& {
        ThreadSet& set = ThreadSet::processWide();
        // The TLS library registers its exit clean-up when it starts; the
        // join registered after it runs before it.
        http::prepare();
        std::atexit(joinAtExit);
        return set;
    }();
    return threads;
}

}  // namespace

void ImageFetcher::setEnvironment(Environment env) {
    Environment def = defaultEnvironment();
    if (!env.storageManager) env.storageManager = def.storageManager;
    if (!env.addToLoaderQueue) env.addToLoaderQueue = def.addToLoaderQueue;
    if (!env.stoppedWithNotAllowedConnection) env.stoppedWithNotAllowedConnection = def.stoppedWithNotAllowedConnection;
    if (!env.setNetworkIndicatorVisible) env.setNetworkIndicatorVisible = def.setNetworkIndicatorVisible;
    std::lock_guard<std::mutex> lock(envMutex());
    envStorage() = std::move(env);
}

void ImageFetcher::resetEnvironment() {
    std::lock_guard<std::mutex> lock(envMutex());
    envStorage() = defaultEnvironment();
}

ImageFetcher::Environment ImageFetcher::environment() {
    std::lock_guard<std::mutex> lock(envMutex());
    return envStorage();
}

// ---- CellObject: the cached logo load -------------------------------------

void CellObject::downloadLogo() {
    if (downloadedLogo_ || downloadInProgress_) return;
    downloadInProgress_ = true;
    CellObjectRef self = shared_from_this();
    std::shared_ptr<StorageManager> storage = ImageFetcher::environment().storageManager();
    if (!storage) {
        // No database (yet): the same as a miss.
        postToMain([self] { self->storageAnswer(nullptr); });
        return;
    }
    // A short-lived thread of its own: the lookup waits for the store's
    // lock, which the main loop must never do.
    if (!logoThreads().start([storage, self] { storage->cachedImageForObject(self); }))
        postToMain([self] { self->storageAnswer(nullptr); });
}

void CellObject::storageAnswer(ImageRef image) {
    if (image) {
        downloadedLogo_ = true;
        downloadInProgress_ = false;
        setLogo(std::move(image));
        return;
    }
    // Miss: downloadInProgress stays set until a download brings a logo.
    ImageFetcher::environment().addToLoaderQueue(LoadImageOperation::initWithCellObject(shared_from_this()));
}

// ---- ImageFetcher ------------------------------------------------------------

void ImageFetcher::fetchImageForObject(const CellObjectRef& obj) {
    if (!obj) return;
    // Stopped by the cellular rule: no download; the object stays loading.
    if (environment().stoppedWithNotAllowedConnection()) return;
    initFetchWithObject(obj);
}

std::shared_ptr<ImageFetcher> ImageFetcher::initFetchWithObject(const CellObjectRef& obj) {
    std::shared_ptr<ImageFetcher> fetcher(new ImageFetcher(obj));
    running().insert(fetcher);
    fetcher->start();
    return fetcher;
}

void ImageFetcher::start() {
    indicator_ = environment().setNetworkIndicatorVisible;
    counted_ = true;
    if (indicator_) indicator_(true);

    http::Request req;
    // No address fails like an unreachable one (the transport refuses it).
    req.url = target_->logo_url().value_or(std::string());
    req.maxBodyBytes = kMaxLogoBytes;

    // Each download runs on a thread of its own: downloads are not limited in
    // number, and a slow logo host must not hold up the shared request
    // workers the catalogue requests use. The thread touches nothing but its
    // request and the cancel flag; the result is handled on the main loop.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    fetchConnection_ = cancelled;
    std::weak_ptr<ImageFetcher> weak = weak_from_this();
    auto deliver = [weak, cancelled](http::Response response) {
        postToMain([weak, cancelled, response = std::move(response)] {
            if (cancelled->load()) return;
            std::shared_ptr<ImageFetcher> self = weak.lock();
            if (!self) return;
            if (response.ok) {
                self->connectionDidFinishLoading(response.body);
            } else {
                self->connectionDidFailWithError(response.error);
            }
        });
    };
    const bool started = logoThreads().start([req, cancelled, deliver] {
        // A cancel ends the transfer itself, so the thread does not outlive
        // its downloader by more than a moment.
        http::Response response = http::perform(req, *cancelled);
        if (!cancelled->load()) deliver(std::move(response));
    });
    if (!started) {
        http::Response failed;
        failed.error = "cannot start a download thread";
        deliver(std::move(failed));
    }
}

void ImageFetcher::connectionDidFinishLoading(const std::string& body) {
    fetchedData_ = body;
    if (!fetchedData_.empty()) {
        ImageRef image = Image::fromData(fetchedData_);
        std::shared_ptr<StorageManager> storage = environment().storageManager();
        target_->setDownloadedLogo(true);
        target_->setDownloadInProgress(false);
        if (image) {
            target_->setLogo(image);
            if (storage) storage->cacheNewImageForObject(target_);
        } else if (storage) {
            // Not an image: the default logo stays on screen, and the empty
            // record makes a later run download it again.
            storage->cacheImageData(target_->objID(), int32_t(target_->type()), Data());
        }
    }
    // An empty body changes nothing: the object stays loading for this run.
    end();
}

void ImageFetcher::connectionDidFailWithError(const std::string&) {
    // The object stays loading: not retried in this run.
    end();
}

void ImageFetcher::end() {
    std::shared_ptr<ImageFetcher> keep = shared_from_this();
    fetchConnection_.reset();
    fetchedData_.clear();
    fetchedData_.shrink_to_fit();
    if (counted_) {
        counted_ = false;
        if (indicator_) indicator_(false);
    }
    running().erase(keep);
}

void ImageFetcher::cancel() {
    if (fetchConnection_) fetchConnection_->store(true);
    end();
}

ImageFetcher::~ImageFetcher() {
    if (fetchConnection_) fetchConnection_->store(true);
    if (counted_ && indicator_) indicator_(false);
}

size_t ImageFetcher::runningCount() { return running().size(); }

void ImageFetcher::cancelAll() {
    std::set<std::shared_ptr<ImageFetcher>> all = running();
    for (const auto& f : all) f->cancel();
}

void ImageFetcher::joinThreads() { logoThreads().joinAll(); }

void ImageFetcher::shutdown() {
    cancelAll();
    joinThreads();
}

}  // namespace kvn
