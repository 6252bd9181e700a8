// Logo loading against a loopback logo server and a real database file:
// cache hits and misses, failed and odd downloads, the cellular stop flag and
// the activity counter.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/ImageFetcher.h"
#include "core/LoadImageOperation.h"
#include "core/OperationQueue.h"
#include "core/Station.h"
#include "core/StorageManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Http.h"
#include "support/FixtureServer.h"
#include "support/MainLoop.h"
#include "support/TempDir.h"

using namespace kvn;

namespace {

// Drives Station::downloadLogo() end to end, with ImageFetcher's hooks into the application
// replaced by lambdas that count. A request is first looked up in the store; a miss goes through
// the loader queue, is handed to the main loop and becomes a download whose result lands in both
// the station and the store, while a hit skips the queue. The main loop advances only when the
// test pumps it, so results are checked after settle() or runMainUntil(). The counters add up over
// a whole test, and TearDown() checks that the activity counter is back at zero.
int widthOf(const ImageRef& image) { return image ? image->width() : 0; }

class LogoLoading : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().adoptCurrentThread();
        server_ = std::make_unique<test::FixtureServer>("logo_server.py");
        ASSERT_TRUE(server_->ok());
        store_ = std::make_shared<StorageManager>(tmp_.file("kvnstorage.sqlite"));
        ASSERT_TRUE(store_->hasStore());
        queue_ = std::make_unique<OperationQueue>(5);
        ImageFetcher::Environment env;
        env.storageManager = [this] { return store_; };
        // The shared pointer is copied into the queued block, which keeps the operation alive
        // until it runs. enqueued_ rises before queueing and handedOver_ after main() returns, so
        // the two are equal once no lookup is on its way.
        env.addToLoaderQueue = [this](std::shared_ptr<LoadImageOperation> op) {
            ++enqueued_;
            queue_->addOperation([this, op] {
                op->main();
                ++handedOver_;
            });
        };
        env.stoppedWithNotAllowedConnection = [this] { return stopped_.load(); };
        env.setNetworkIndicatorVisible = [this](bool visible) {
            // Takes the result of this very update; a separate read of counter_ could already
            // include another thread's change.
            int now = counter_ += visible ? 1 : -1;
            if (visible) ++raises_;
            int seen = maxCounter_.load();
            // A failed exchange reloads seen, so the loop ends once this value is stored or one at
            // least as large is there. With now = 7 and seen = 5, a concurrent 6 means another try
            // and a concurrent 8 ends it.
            while (now > seen && !maxCounter_.compare_exchange_weak(seen, now)) {}
        };
        ImageFetcher::setEnvironment(env);
        NotificationCenter::defaultCenter().addObserver(this, "newLogo", nullptr, [this](const Notification& n) {
            newLogoObjects_.push_back(n.object);
            if (!isMainThread()) ++offMainPosts_;
        });
    }

    // The order matters: downloads are cancelled and queued operations finished while the store
    // and the hooks still exist, then the loop runs so that late posts reach the observer. Only
    // after that are the observer and the hooks, which capture this fixture, removed. queue_ is
    // null if SetUp() stopped early.
    void TearDown() override {
        ImageFetcher::cancelAll();
        if (queue_) queue_->waitUntilAllOperationsAreFinished();
        test::spinMain(0.05);
        NotificationCenter::defaultCenter().removeObserver(this);
        ImageFetcher::resetEnvironment();
        EXPECT_EQ(counter_, 0) << "every raise of the activity counter is paired with one lowering";
        EXPECT_EQ(offMainPosts_, 0);
    }

    StationRef station(double id, const std::string& path) {
        auto s = std::make_shared<Station>();
        s->setObjID(id);
        if (!path.empty()) s->setLogo_url(path.rfind("http", 0) == 0 ? path : server_->url(path));
        s->setLogo(defaultLogo_);
        // Cleared after setLogo(), so a post caused by the setup is not taken for a download
        // result. It also drops what earlier stations recorded, so create a station before
        // starting the downloads whose posts are checked.
        newLogoObjects_.clear();
        return s;
    }

    // Waits until n lookups have missed and been handed to the main loop,
    // the hand-overs have run, and no download is left running.
    void settle(int handedOver) {
        // The argument is the total since the test began, not an increase: a second miss in the
        // same test needs settle(2).
        ASSERT_TRUE(test::runMainUntil([&] { return handedOver_ >= handedOver; }, 20));
        // A hand-over still waiting in the loop has neither started a download nor raised the
        // counter, so without this step the idle check below could pass too early.
        RunLoop::main().runPending();
        ASSERT_TRUE(test::runMainUntil([&] { return ImageFetcher::runningCount() == 0 && counter_ == 0; }, 30));
    }

    int requests(const std::string& path) {
        http::Request req;
        req.url = server_->url("/__count");
        auto counts = json::parse(http::perform(req).body);
        // An unreadable reply gives -1, so a broken server cannot pass for one that saw no
        // request; a path absent from the counts gives 0.
        if (!counts || !counts->isDict()) return -1;
        const Value* v = counts->find(path);
        return v ? int(v->intValue()) : 0;
    }

    // Reads the table directly because cachedImage() returns null both for an empty record and for
    // none at all. A failed query gives -1, which matches no expected count.
    int emptyRecords(double id) {
        sqlite3* db = nullptr;
        sqlite3_open(tmp_.file("kvnstorage.sqlite").c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM image_storage WHERE objID = ?1 AND length(imageData) = 0", -1,
                           &st, nullptr);
        sqlite3_bind_int64(st, 1, int64_t(id));
        int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        // The statement has to go first: sqlite3_close() refuses to close a connection that still
        // has one.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    }

    test::TempDir tmp_;
    std::unique_ptr<test::FixtureServer> server_;
    std::shared_ptr<StorageManager> store_;
    std::unique_ptr<OperationQueue> queue_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> counter_{0}, raises_{0}, maxCounter_{0}, enqueued_{0}, handedOver_{0};
    std::vector<const void*> newLogoObjects_;
    int offMainPosts_ = 0;
    ImageRef defaultLogo_ = Image::create(1, 1);
};

TEST_F(LogoLoading, MissDownloadsAndCachesThenAFreshObjectHitsWithoutRequest) {
    StationRef first = station(10, "/logo/6.png");
    first->downloadLogo();
    first->downloadLogo();  // already loading: no second lookup
    EXPECT_TRUE(first->downloadInProgress());
    settle(1);
    EXPECT_EQ(enqueued_, 1);
    EXPECT_EQ(requests("/logo/6.png"), 1);
    EXPECT_EQ(widthOf(first->logo()), 6);
    EXPECT_TRUE(first->downloadedLogo());
    EXPECT_FALSE(first->downloadInProgress());
    EXPECT_EQ(newLogoObjects_, std::vector<const void*>{first.get()});
    EXPECT_EQ(raises_, 1);
    EXPECT_EQ(widthOf(store_->cachedImage(10, CellObjectTypeStation)), 6);
    first->downloadLogo();  // done: nothing more
    EXPECT_FALSE(first->downloadInProgress());

    // A memory warning drops the logo; the next request takes it from the cache.
    first->freeLogo();
    EXPECT_FALSE(first->downloadedLogo());
    first->downloadLogo();
    // A cache hit never raises handedOver_, so settle() would have nothing to wait for here.
    ASSERT_TRUE(test::runMainUntil([&] { return first->downloadedLogo(); }, 20));
    EXPECT_EQ(widthOf(first->logo()), 6);
    EXPECT_EQ(enqueued_, 1);
    EXPECT_EQ(requests("/logo/6.png"), 1);

    // A new object of the same id (the next run) is answered by the cache.
    StationRef again = station(10, "/logo/6.png");
    again->downloadLogo();
    ASSERT_TRUE(test::runMainUntil([&] { return again->downloadedLogo(); }, 20));
    EXPECT_EQ(widthOf(again->logo()), 6);
    EXPECT_EQ(newLogoObjects_, std::vector<const void*>{again.get()});
    EXPECT_EQ(enqueued_, 1);
    EXPECT_EQ(raises_, 1);
    EXPECT_EQ(requests("/logo/6.png"), 1);

    // An application with the same id is a different cache entry.
    StationRef app = station(10, "/logo/3.png");
    app->setType(CellObjectTypeApp);
    app->downloadLogo();
    settle(2);
    EXPECT_EQ(widthOf(app->logo()), 3);
    EXPECT_EQ(widthOf(store_->cachedImage(10, CellObjectTypeStation)), 6);
    EXPECT_EQ(widthOf(store_->cachedImage(10, CellObjectTypeApp)), 3);
}

TEST_F(LogoLoading, DownloadsThatBringNoLogo) {
    struct Case {
        const char* path;
        bool done;         // false: stays loading for the run
        int emptyRecords;  // "download again next run" records written
        bool requested;    // the server saw the request
    };
    const Case cases[] = {
        {"/text", true, 1, true},       // not an image: default logo kept, empty record
        {"/missing", true, 1, true},    // 404 page: the same
        {"/empty", false, 0, true},     // empty body: nothing changes
        {"/drop", false, 0, true},      // connection dropped
        {"http://127.0.0.1:1/x.png", false, 0, false},  // refused
        {"", false, 0, false},          // no address at all
    };
    // Incremented before use, so the first case, "/text", gets id 101, the id the later run at the
    // end asks for again.
    double id = 100;
    int handed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        StationRef s = station(++id, c.path);
        s->downloadLogo();
        settle(++handed);
        EXPECT_EQ(s->logo(), defaultLogo_) << "the default logo stays on screen";
        EXPECT_TRUE(newLogoObjects_.empty());
        EXPECT_EQ(s->downloadedLogo(), c.done);
        EXPECT_EQ(s->downloadInProgress(), !c.done);
        EXPECT_EQ(emptyRecords(id), c.emptyRecords);
        EXPECT_EQ(store_->cachedImage(id, CellObjectTypeStation), nullptr);
        if (c.requested) {
            EXPECT_EQ(requests(c.path), 1);
        }

        // No second attempt in this run.
        s->downloadLogo();
        // Gives a wrongly started second attempt time to show up. Finished cases are held back by
        // downloadedLogo(), the others by downloadInProgress() staying true.
        test::spinMain(0.05);
        EXPECT_EQ(enqueued_, handed);
        if (c.requested) {
            EXPECT_EQ(requests(c.path), 1);
        }
    }
    // One raise per case, so even the refused connection and the station without an address raise
    // the counter, and settle() has seen it lowered again.
    EXPECT_EQ(raises_, handed);

    // A later run meets the empty record and downloads again.
    StationRef later = station(101, "/text");
    later->downloadLogo();
    settle(++handed);
    EXPECT_EQ(requests("/text"), 2);
}

TEST_F(LogoLoading, NotAllowedConnectionBlocksDownloadsForTheRun) {
    stopped_ = true;
    StationRef s = station(200, "/logo/4.png");
    s->downloadLogo();
    ASSERT_TRUE(test::runMainUntil([&] { return handedOver_ == 1; }, 20));
    RunLoop::main().runPending();
    EXPECT_EQ(raises_, 0) << "a refused download does not touch the counter";
    // The station stays marked as loading after the refusal. That is why the second downloadLogo()
    // below does nothing although the flag has been cleared by then.
    EXPECT_TRUE(s->downloadInProgress());
    EXPECT_FALSE(s->downloadedLogo());

    stopped_ = false;  // the user allows cellular use
    s->downloadLogo();
    test::spinMain(0.1);
    EXPECT_EQ(enqueued_, 1);
    EXPECT_EQ(requests("/logo/4.png"), 0);
    EXPECT_EQ(s->logo(), defaultLogo_);
}

TEST_F(LogoLoading, UserStationsAreNeverLookedUp) {
    StationRef s = station(300, "/logo/4.png");
    s->setDownloadedLogo(true);  // what a user station starts with
    s->downloadLogo();
    test::spinMain(0.1);
    EXPECT_FALSE(s->downloadInProgress());
    EXPECT_EQ(enqueued_, 0);
}

TEST_F(LogoLoading, TwentyParallelDownloadsLeaveTheCounterWhereItStarted) {
    std::vector<StationRef> stations;
    // Station 1007 asks for "/gate/20/7.png" and must receive an image 7 wide, so a result
    // delivered to the wrong station shows in its width.
    for (int i = 1; i <= 20; ++i) stations.push_back(station(1000 + i, "/gate/20/" + std::to_string(i) + ".png"));
    for (auto& s : stations) s->downloadLogo();
    settle(20);
    // The server answers none of them before all twenty have arrived.
    EXPECT_EQ(maxCounter_, 20);
    EXPECT_EQ(raises_, 20);
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(widthOf(stations[i - 1]->logo()), i);
        EXPECT_EQ(widthOf(store_->cachedImage(1000 + i, CellObjectTypeStation)), i);
    }
    // Image 1 is as wide as the default logo, so its width alone does not show that it replaced
    // the default; the number of posts does.
    EXPECT_EQ(newLogoObjects_.size(), 20u);
}

TEST_F(LogoLoading, CancelledDownloadLowersTheCounterOnce) {
    StationRef s = station(400, "/slow/3000/5.png");
    s->downloadLogo();
    ASSERT_TRUE(test::runMainUntil([&] { return ImageFetcher::runningCount() == 1; }, 20));
    EXPECT_EQ(counter_, 1);
    ImageFetcher::cancelAll();
    // Checked without pumping the loop, so cancelAll() must lower the counter before it returns.
    // TearDown() cancels again and expects zero, which would expose a second lowering as -1.
    EXPECT_EQ(counter_, 0);
    EXPECT_EQ(ImageFetcher::runningCount(), 0u);
    EXPECT_TRUE(s->downloadInProgress());
}

}  // namespace
