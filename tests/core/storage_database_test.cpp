// The database of favourites and logos over real SQLite files.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/StorageManager.h"
#include "core/Station.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"

namespace fs = std::filesystem;
using namespace kvn;

namespace {

// The width serves as the image's identity: a test stores different widths and tells by the
// decoded width which record a lookup returned.
Data pngOfWidth(int width) { return Image::create(width, 1)->pngData(); }
// A null image gives 0, a width no test stores, so 0 in the expectations means that nothing was
// found.
int widthOf(const ImageRef& image) { return image ? image->width() : 0; }

// Binary mode keeps the bytes exact for comparison with what was written. A file that cannot be
// opened reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A multiset ignores the order of the list but keeps duplicates, so a favourite listed twice fails
// the comparison.
std::multiset<int64_t> ids(const std::vector<FavoriteStationsRef>& list) {
    std::multiset<int64_t> out;
    for (const auto& r : list) out.insert(r->stationID);
    return out;
}

// Runs SQL on the file through a connection of its own (what another program
// or a damaged disk would do behind the manager's back).
void sideExec(const fs::path& file, const std::string& sql) {
    // The ASSERT below leaves only this helper, and the calling test goes on. The error text
    // belongs to SQLite and has to be released with sqlite3_free, which accepts null.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// Each test gets a new directory and a path where no file exists yet, so the first StorageManager
// a test opens has to create its store unless the test puts something there first.
class StorageDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/kvn-storage-XXXXXX";
        dir_ = mkdtemp(tmpl);
        file_ = dir_ / "kvnstorage.sqlite";
        // The main loop belongs to the thread running the test, which lets the test pump it and
        // makes isMainThread() meaningful in callbacks.
        RunLoop::main().adoptCurrentThread();
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_, file_;
};

TEST_F(StorageDatabase, FreshStoreIsCreatedAndSurvivesReopening) {
    {
        // The inner scopes close one manager before the next opens the same file, so the later
        // checks see what reached the disk and not what an instance remembers.
        StorageManager store(file_.string());
        EXPECT_TRUE(store.hasStore());
        EXPECT_TRUE(fs::exists(file_));
        EXPECT_TRUE(store.favoritesList().empty());
        EXPECT_EQ(store.cachedImage(1, CellObjectTypeStation), nullptr);

        ASSERT_NE(store.addFavoriteStationWithID(7), nullptr);
        auto second = store.addFavoriteStationWithID(8.9);  // the integer part is stored
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->stationID, 8);
        EXPECT_TRUE(second->synced);
        // A ten-digit id has to come back exact. Passed through a 32-bit float, 1765000000 would
        // become 1764999936.
        ASSERT_NE(store.addFavoriteStationWithID(1765000000), nullptr);
        EXPECT_TRUE(store.cacheImageData(7, CellObjectTypeStation, pngOfWidth(3)));
    }
    {
        StorageManager store(file_.string());
        auto list = store.favoritesList();
        EXPECT_EQ(ids(list), (std::multiset<int64_t>{7, 8, 1765000000}));
        EXPECT_EQ(widthOf(store.cachedImage(7, CellObjectTypeStation)), 3);
        for (const auto& r : list) {
            // The record deleted here was loaded by this instance, not returned by an add. The
            // loop runs over the test's own list, so deleting does not disturb it.
            if (r->stationID == 8) {
                EXPECT_TRUE(store.deleteFavoriteStation(r));
            }
        }
    }
    StorageManager store(file_.string());
    EXPECT_EQ(ids(store.favoritesList()), (std::multiset<int64_t>{7, 1765000000}));
}

TEST_F(StorageDatabase, CacheLookupTable) {
    StorageManager store(file_.string());
    const Data garbage = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    struct Put { double id; int32_t type; Data data; };
    const std::vector<Put> puts = {
        {1, CellObjectTypeStation, pngOfWidth(3)},
        {1, CellObjectTypeApp, pngOfWidth(4)},     // same id, other type: its own entry
        {2, CellObjectTypeStation, {}},            // only an empty record
        {3, CellObjectTypeStation, pngOfWidth(5)},
        {3, CellObjectTypeStation, {}},            // a newer empty record hides nothing
        {4, CellObjectTypeStation, pngOfWidth(6)},
        {4, CellObjectTypeStation, pngOfWidth(7)}, // the newest record with data wins
        {5, CellObjectTypeStation, garbage},       // data that does not decode
        {6.7, CellObjectTypeApp, pngOfWidth(8)},   // keyed by the integer part
    };
    // All records go in before the first lookup, so rows with the same key build on each other: id
    // 4 gets width 6, then 7, and must answer 7. Saving succeeds even for empty and undecodable
    // data; such records show only at lookup, as a null image.
    for (const Put& p : puts) ASSERT_TRUE(store.cacheImageData(p.id, p.type, p.data));

    struct Look { double id; int32_t type; int width; };
    // Width 0 expects no image. Id 6.7 was stored for the App type alone, so 6 finds width 8 there
    // and nothing under Station.
    const Look looks[] = {
        {1, CellObjectTypeStation, 3}, {1, CellObjectTypeApp, 4}, {2, CellObjectTypeStation, 0},
        {2, CellObjectTypeApp, 0},     {3, CellObjectTypeStation, 5}, {4, CellObjectTypeStation, 7},
        {5, CellObjectTypeStation, 0}, {6, CellObjectTypeApp, 8},     {6, CellObjectTypeStation, 0},
        {99, CellObjectTypeStation, 0},
    };
    for (const Look& l : looks) {
        EXPECT_EQ(widthOf(store.cachedImage(l.id, l.type)), l.width) << l.id << "/" << l.type;
    }
}

TEST_F(StorageDatabase, LookupUsesTheIndex) {
    StorageManager store(file_.string());
    // Fifty ids alternate between two type values, so the table is filled when the plan is asked
    // for.
    for (int i = 0; i < 50; ++i) store.cacheImageData(i, i % 2, pngOfWidth(1));
    auto plan = store.lookupQueryPlan();
    ASSERT_FALSE(plan.empty());
    std::string all;
    for (const auto& line : plan) all += line + "\n";
    // These are SQLite's own plan words. SCAN would mean walking through all rows, and TEMP B-TREE
    // a separate sort, so the index has to serve both the search and the order. A covering index
    // is worded differently and would fail the first check.
    EXPECT_NE(all.find("USING INDEX image_storage_key"), std::string::npos) << all;
    EXPECT_EQ(all.find("SCAN"), std::string::npos) << all;
    EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << all;
}

TEST_F(StorageDatabase, FileThatIsNotOurDatabaseIsLeftUntouched) {
    struct Case { const char* what; std::string bytes; };
    // The 16 bytes are the 15 visible characters and the terminating zero, which is why the length
    // is given. With 4080 filler bytes the file is 4096 long: it starts like a database, but
    // nothing after the signature is valid.
    std::string corrupt = std::string("SQLite format 3", 16) + std::string(4080, '\x7f');
    const Case cases[] = {
        {"text file", "favourites: 1, 2, 3\n"},
        {"damaged database", corrupt},
        {"binary junk", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        { std::ofstream(file_, std::ios::binary) << c.bytes; }
        {
            // The manager is destroyed before the bytes are compared, so a write made while
            // closing would be noticed too.
            StorageManager store(file_.string());
            EXPECT_FALSE(store.hasStore());
            EXPECT_TRUE(store.favoritesList().empty());
            EXPECT_EQ(store.addFavoriteStationWithID(5), nullptr);
            EXPECT_FALSE(store.containsFavorite(5));
            EXPECT_FALSE(store.cacheImageData(5, CellObjectTypeStation, pngOfWidth(2)));
            EXPECT_EQ(store.cachedImage(5, CellObjectTypeStation), nullptr);
            // No add can succeed here, so the record is built by hand to show that a delete
            // without a store reports failure.
            FavoriteStations fake;
            fake.stationID = 5;
            EXPECT_FALSE(store.deleteFavoriteStation(std::make_shared<FavoriteStations>(fake)));
        }
        EXPECT_EQ(slurp(file_), c.bytes);
        // This catches journals, temporary files and renamed copies, which comparing the file's
        // own bytes would miss.
        for (const auto& e : fs::directory_iterator(dir_)) {
            EXPECT_EQ(e.path(), file_) << "left behind: " << e.path();
        }
    }
    // A folder in the file's place: no store, and the folder stays.
    fs::remove(file_);
    fs::create_directory(file_);
    StorageManager store(file_.string());
    EXPECT_FALSE(store.hasStore());
    EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(StorageDatabase, FailedSavesNeverTakeEffectLater) {
    StorageManager store(file_.string());
    auto kept = store.addFavoriteStationWithID(1);
    ASSERT_NE(kept, nullptr);

    // The triggers make inserts and deletes fail inside SQLite while the manager's connection
    // stays open. RAISE(ABORT) undoes the failing statement but leaves a surrounding transaction
    // open, so work left pending could slip into a later commit.
    sideExec(file_, "CREATE TRIGGER no_add BEFORE INSERT ON favorite_stations BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                    "CREATE TRIGGER no_del BEFORE DELETE ON favorite_stations BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    EXPECT_EQ(store.addFavoriteStationWithID(2), nullptr);
    EXPECT_FALSE(store.deleteFavoriteStation(kept));
    // Both failures show here: 2 was not added, and 1 is still listed although its delete was
    // attempted.
    EXPECT_EQ(ids(store.favoritesList()), (std::multiset<int64_t>{1}));

    // This also needs the manager to have let go of its write lock. A transaction left open by a
    // failed save would make this second connection report a busy database.
    sideExec(file_, "DROP TRIGGER no_add; DROP TRIGGER no_del;");
    // The next successful save carries nothing of the failed ones.
    ASSERT_NE(store.addFavoriteStationWithID(3), nullptr);
    EXPECT_EQ(ids(store.favoritesList()), (std::multiset<int64_t>{1, 3}));
    // The second manager opens while the first is still alive, so it can list only what has been
    // committed to the file.
    StorageManager reopened(file_.string());
    EXPECT_EQ(ids(reopened.favoritesList()), (std::multiset<int64_t>{1, 3}));
}

TEST_F(StorageDatabase, DuplicateFavouriteRowsGoTogether) {
    StorageManager store(file_.string());
    auto a = store.addFavoriteStationWithID(5);
    auto b = store.addFavoriteStationWithID(5);  // the store itself does not refuse a second record
    ASSERT_TRUE(a && b);
    // Two separate rows hold station 5. Deleting through b must also take a's row, so the delete
    // has to go by station and not by row.
    EXPECT_NE(a->rowID, b->rowID);
    EXPECT_TRUE(store.containsFavorite(5));
    EXPECT_FALSE(store.containsFavorite(6));
    // Removing the favourite through either record removes the station for good.
    EXPECT_TRUE(store.deleteFavoriteStation(b));
    EXPECT_FALSE(store.containsFavorite(5));
    EXPECT_TRUE(store.favoritesList().empty());
}

TEST_F(StorageDatabase, LookupThreadAnswersOnTheMainLoop) {
    auto store = std::make_shared<StorageManager>(file_.string());
    ASSERT_TRUE(store->cacheImageData(42, CellObjectTypeStation, pngOfWidth(9)));
    auto station = std::make_shared<Station>();
    station->setObjID(42);
    // Set beforehand, so that the last check can see the lookup clear it.
    station->setDownloadInProgress(true);

    // Plain variables are enough: the callback is expected on this thread, and the worker is
    // joined before they are read.
    int posts = 0;
    bool onMain = false;
    NotificationCenter::defaultCenter().addObserver(this, "newLogo", station.get(), [&](const Notification&) {
        ++posts;
        onMain = isMainThread();
    });
    // The thread holds its own references to the store and the station. Joining it first means the
    // lookup is over when posts is checked, so a count of 0 shows a queued answer, not a slow one.
    std::thread([store, station] { store->cachedImageForObject(station); }).join();
    EXPECT_EQ(posts, 0) << "the answer must wait for the main loop";
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return posts > 0; }, 10));
    // The observer refers to locals of this test, so it is removed before they go out of scope.
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(widthOf(station->logo()), 9);
    EXPECT_TRUE(station->downloadedLogo());
    EXPECT_FALSE(station->downloadInProgress());
}

TEST_F(StorageDatabase, LookupsFromManyThreadsWhileFavouritesChange) {
    StorageManager store(file_.string());
    // Image i has width i + 1, so even id 0 expects width 1 and a failed lookup, which gives 0,
    // cannot pass for a hit.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(store.cacheImageData(i, CellObjectTypeStation, pngOfWidth(i + 1)));

    std::atomic<int> wrong{0};
    // The readers spin until this is set, so that they overlap with the favourites loop instead of
    // finishing while threads are still being created.
    std::atomic<bool> go{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int n = 0; n < 150; ++n) {
                // The offset t spreads the threads over different ids. For t = 5 and n = 149 the
                // id is 154 % 20 = 14, and the expected width is 15.
                int id = (n + t) % 20;
                if (widthOf(store.cachedImage(id, CellObjectTypeStation)) != id + 1) ++wrong;
                // Happens at n = 0, 30, 60, 90 and 120. Each thread writes under its own id from
                // 100 up, so the images being checked are not replaced.
                if (n % 30 == 0) store.cacheImageData(100 + t, CellObjectTypeApp, pngOfWidth(2));
            }
        });
    }
    go = true;
    for (int n = 0; n < 40; ++n) {
        auto rec = store.addFavoriteStationWithID(n);
        ASSERT_NE(rec, nullptr);
        // Odd numbers are removed again at once, so of 0 to 39 the twenty even ones remain, as the
        // size check below expects.
        if (n % 2) {
            ASSERT_TRUE(store.deleteFavoriteStation(rec));
        }
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(store.favoritesList().size(), 20u);
    for (int t = 0; t < 6; ++t) EXPECT_EQ(widthOf(store.cachedImage(100 + t, CellObjectTypeApp)), 2);
}

}  // namespace
