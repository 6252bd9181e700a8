/*
 * Keeps favourites and logo images in one SQLite connection shared by several threads. open checks
 * the file, connects, proves the schema readable and creates the tables; if a step leaves no
 * usable tables, db_ stays or becomes null and later operations fail quietly. Each operation takes
 * storeMutex_ first, then a Transaction if it writes, then a Stmt. Locals die in reverse order, so
 * the statement is reset before any rollback, and both happen before the lock is released. Keep
 * that declaration order in new methods.
 */
#include "core/StorageManager.h"

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/CellObject.h"
#include "core/Station.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"

namespace kvn {

namespace {

// Run at each successful open, so every statement must be harmless on a store that already has the
// tables. stationID has no unique constraint, so duplicate rows can exist and deletion has to cope
// with them. The integer primary key normally grows with each insert, which is what lets the
// lookup treat the highest id as the newest.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS favorite_stations ("
    "  id INTEGER PRIMARY KEY,"
    "  stationID INTEGER NOT NULL,"
    "  synced INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE IF NOT EXISTS image_storage ("
    "  id INTEGER PRIMARY KEY,"
    "  objID INTEGER NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  imageData BLOB,"
    "  date REAL NOT NULL);"
    "CREATE INDEX IF NOT EXISTS image_storage_key ON image_storage(objID, type);";

// Newest record that has data: an empty record only means "download again"
// and must not hide an older good one. Served by image_storage_key, whose
// entries end in the row id, so the ORDER BY needs no sorting step.
const char* const kLookupSQL =
    "SELECT imageData FROM image_storage WHERE objID = ?1 AND type = ?2 "
    "AND length(imageData) > 0 ORDER BY id DESC LIMIT 1";

using StatementCache = std::map<const char*, sqlite3_stmt*>;

// A statement from the manager's cache of prepared statements (one per SQL
// text, prepared on first use); reset and unbound when it goes out of scope.
// Used only under storeMutex_.
class Stmt {
public:
    // The cache compares the pointer, not the characters, so sql must stay at a fixed address for
    // as long as the cache lives. A failed prepare is not cached and is tried again next time. Two
    // live Stmt objects for the same pointer would share one handle and disturb each other's
    // position and bindings.
    Stmt(StatementCache& cache, sqlite3* db, const char* sql) {
        if (!db) return;
        auto it = cache.find(sql);
        if (it != cache.end()) {
            s_ = it->second;
        } else if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr) == SQLITE_OK) {
            cache[sql] = s_;
        } else {
            s_ = nullptr;
        }
    }
    // The reset ends a SELECT that stopped at its first row, which would otherwise keep its read
    // open. Clearing the bindings lets go of copied blobs, so the cache does not hold on to the
    // last image.
    ~Stmt() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    sqlite3_stmt* get() const { return s_; }
    // Parameter numbers start at 1. An int argument is ambiguous between the two overloads, hence
    // the int64_t casts at the call sites.
    bool bind(int i, int64_t v) { return sqlite3_bind_int64(s_, i, v) == SQLITE_OK; }
    bool bind(int i, double v) { return sqlite3_bind_double(s_, i, v) == SQLITE_OK; }
    // SQLITE_TRANSIENT makes SQLite take its own copy, so d need not outlive the call.
    bool bindBlob(int i, const Data& d) {
        // A zero-length blob, not NULL: the record exists and says "no image".
        return sqlite3_bind_blob64(s_, i, d.empty() ? "" : static_cast<const void*>(d.data()),
                                   d.size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    int step() { return sqlite3_step(s_); }

private:
    sqlite3_stmt* s_ = nullptr;
};

// One transaction: rolled back unless commit() succeeded.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) {
        // IMMEDIATE asks for the write lock at once, so a conflict with another connection shows
        // up here and not halfway through the work.
        ok_ = db_ && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction() {
        if (ok_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool began() const { return ok_; }
    bool commit() {
        if (!ok_) return false;
        // A failed COMMIT can leave the transaction open. done_ stays false then, so the
        // destructor rolls it back and the change cannot slip in with a later commit.
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        done_ = true;
        return true;
    }

private:
    sqlite3* db_;
    bool ok_ = false;
    bool done_ = false;
};

// True when the file is missing, empty (SQLite makes a new database of it) or
// starts with the SQLite header. Anything else is not ours to open.
bool looksLikeSQLiteOrAbsent(const std::string& path) {
    struct stat st {};
    // Only a missing file counts as absent. Other errors, such as a denied folder, refuse the
    // path.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_size == 0) return true;
    static const char kHeader[16] = "SQLite format 3";  // with its terminating NUL
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[16];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    // Fifteen characters and the NUL make 16 bytes; a 10-byte file gives n == 10 and is refused.
    return n == 16 && std::memcmp(buf, kHeader, 16) == 0;
}

double nowSince1970() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

std::string StorageManager::defaultPath() {
    return files::join(files::join(paths::documents(), ".data"), "kvnstorage.sqlite");
}

StorageManager::StorageManager() : path_(defaultPath()) { open(); }

StorageManager::StorageManager(const std::string& path) : path_(path) { open(); }

// The caller holds storeMutex_ and has no live Stmt, whose destructor would touch a finalized
// handle. Statements go first because they belong to the connection.
void StorageManager::closeLocked() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

StorageManager::~StorageManager() {
    std::lock_guard<std::mutex> lock(storeMutex_);
    closeLocked();
}

// Cuts toward zero: 12.9 gives 12 and -3.7 gives -3. The bound lies just inside the int64_t range
// of about 9.22e18, since converting a larger double is undefined; 1e19 therefore gives 0.
int64_t StorageManager::integerID(double id) {
    if (!std::isfinite(id)) return 0;
    double t = std::trunc(id);
    if (t >= 9.2e18 || t <= -9.2e18) return 0;
    return int64_t(t);
}

bool StorageManager::exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void StorageManager::open() {
    std::lock_guard<std::mutex> lock(storeMutex_);
    // Must come before sqlite3_open_v2, so that a foreign file is never handed to SQLite.
    if (!looksLikeSQLiteOrAbsent(path_)) {
        logLine("Storage: %s is not a database; working without a store", path_.c_str());
        return;
    }
    // The core makes ".data" before; making sure costs nothing.
    size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0) files::createDirectories(path_.substr(0, slash));
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so storeMutex_ is all that keeps
    // threads apart.
    int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        logLine("Storage: cannot open %s: %s", path_.c_str(), db ? sqlite3_errmsg(db) : "out of memory");
        // SQLite can return a handle even when opening fails, and that handle must still be
        // closed.
        if (db) sqlite3_close_v2(db);
        return;
    }
    db_ = db;
    // Waits up to 2000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db_, 2000);
    sqlite3_extended_result_codes(db_, 1);
    // Reading the schema is what fails for a damaged file; do it before any write.
    bool readable = false;
    {
        // The inner block ends the probe before closeLocked can finalize its statement. The check
        // blocks below are scoped for the same reason.
        Stmt probe(statements_, db_, "SELECT count(*) FROM sqlite_master");
        readable = probe && probe.step() == SQLITE_ROW;
    }
    if (!readable) {
        logLine("Storage: %s cannot be read: %s", path_.c_str(), sqlite3_errmsg(db_));
        closeLocked();
        return;
    }
    bool created = false;
    {
        Transaction tx(db_);
        // Each part runs only if the one before it succeeded; otherwise tx rolls back at the
        // closing brace, before the tables are checked.
        created = tx.began() && exec(kSchema) && tx.commit();
    }
    if (!created) {
        // A read-only store with our tables still answers reads.
        bool haveTables = false;
        {
            Stmt check(statements_, db_,
                       "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
                       "('favorite_stations','image_storage')");
            // Both tables must be there, so a count of 1 is refused. The index is not required, as
            // lookups work without it, only slower.
            haveTables = check && check.step() == SQLITE_ROW && sqlite3_column_int(check.get(), 0) == 2;
        }
        if (!haveTables) {
            logLine("Storage: cannot prepare %s: %s", path_.c_str(), sqlite3_errmsg(db_));
            closeLocked();
        }
    }
}

bool StorageManager::hasStore() const {
    std::lock_guard<std::mutex> lock(storeMutex_);
    return db_ != nullptr;
}

std::vector<FavoriteStationsRef> StorageManager::favoritesList() {
    std::vector<FavoriteStationsRef> out;
    std::lock_guard<std::mutex> lock(storeMutex_);
    Stmt q(statements_, db_, "SELECT id, stationID, synced FROM favorite_stations ORDER BY id");
    // Covers both a missing store and a failed prepare, since Stmt is false in either case.
    if (!q) return out;
    while (q.step() == SQLITE_ROW) {
        auto rec = std::make_shared<FavoriteStations>();
        rec->rowID = sqlite3_column_int64(q.get(), 0);
        rec->stationID = sqlite3_column_int64(q.get(), 1);
        rec->synced = sqlite3_column_int(q.get(), 2) != 0;
        out.push_back(std::move(rec));
    }
    return out;
}

FavoriteStationsRef StorageManager::addFavoriteStation(const Station& station) {
    return addFavoriteStationWithID(station.objID());
}

FavoriteStationsRef StorageManager::addFavoriteStationWithID(double stationID) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    Transaction tx(db_);
    if (!tx.began()) return nullptr;
    Stmt ins(statements_, db_, "INSERT INTO favorite_stations (stationID, synced) VALUES (?1, 1)");
    if (!ins || !ins.bind(1, integerID(stationID)) || ins.step() != SQLITE_DONE) return nullptr;
    // Read while the lock is held, so no other insert on this connection can replace the value.
    int64_t row = sqlite3_last_insert_rowid(db_);
    // The record is built only after the commit, so a caller holding one knows that the row was
    // saved.
    if (!tx.commit()) return nullptr;
    auto rec = std::make_shared<FavoriteStations>();
    rec->stationID = integerID(stationID);
    rec->synced = true;
    rec->rowID = row;
    return rec;
}

// Compares the truncated id, so 12.0 and 12.9 both match a stored 12.
bool StorageManager::containsFavorite(double stationID) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    Stmt q(statements_, db_, "SELECT 1 FROM favorite_stations WHERE stationID = ?1 LIMIT 1");
    if (!q || !q.bind(1, integerID(stationID))) return false;
    return q.step() == SQLITE_ROW;
}

bool StorageManager::deleteFavoriteStation(const FavoriteStationsRef& record) {
    if (!record) return false;
    std::lock_guard<std::mutex> lock(storeMutex_);
    Transaction tx(db_);
    if (!tx.began()) return false;
    // With rows (id 1, station 500), (4, 500) and (5, 600), deleting the record of row 1 removes
    // rows 1 and 4. Matching no row also ends in SQLITE_DONE, so deleting a record that is already
    // gone succeeds.
    Stmt del(statements_, db_, "DELETE FROM favorite_stations WHERE id = ?1 OR stationID = ?2");
    if (!del || !del.bind(1, record->rowID) || !del.bind(2, record->stationID) || del.step() != SQLITE_DONE)
        return false;
    return tx.commit();
}

std::optional<Data> StorageManager::cachedImageData(double objID, int32_t type) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    Stmt q(statements_, db_, kLookupSQL);
    if (!q || !q.bind(1, integerID(objID)) || !q.bind(2, int64_t(type))) return std::nullopt;
    if (q.step() != SQLITE_ROW) return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(q.get(), 0));
    int n = sqlite3_column_bytes(q.get(), 0);
    if (!bytes || n <= 0) return std::nullopt;
    // The bytes belong to the statement and are valid only until its reset, so they are copied
    // before q goes out of scope.
    return Data(bytes, bytes + n);
}

ImageRef StorageManager::cachedImage(double objID, int32_t type) {
    std::optional<Data> data = cachedImageData(objID, type);  // lock released here
    if (!data) return nullptr;
    // Decoding works on the copy, so a large image does not hold up other users of the store.
    return Image::fromData(*data);
}

// Adds a row and never updates one. If row 3 holds an image and row 8 for the same key is empty,
// the lookup still returns row 3; a later row 9 with data takes over.
bool StorageManager::cacheImageData(double objID, int32_t type, const Data& pngData) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    Transaction tx(db_);
    if (!tx.began()) return false;
    Stmt ins(statements_, db_, "INSERT INTO image_storage (objID, type, imageData, date) VALUES (?1, ?2, ?3, ?4)");
    if (!ins || !ins.bind(1, integerID(objID)) || !ins.bind(2, int64_t(type)) || !ins.bindBlob(3, pngData) ||
        !ins.bind(4, nowSince1970()) || ins.step() != SQLITE_DONE)
        return false;
    return tx.commit();
}

std::vector<std::string> StorageManager::lookupQueryPlan() {
    std::vector<std::string> plan;
    std::lock_guard<std::mutex> lock(storeMutex_);
    // Static because the statement cache keeps this pointer as its key; the buffer of a local
    // string could be freed and its address reused for other text.
    static const std::string sql = std::string("EXPLAIN QUERY PLAN ") + kLookupSQL;
    Stmt q(statements_, db_, sql.c_str());
    if (!q) return plan;
    while (q.step() == SQLITE_ROW) {
        // Column 3 of the plan output is its readable detail text.
        const unsigned char* detail = sqlite3_column_text(q.get(), 3);
        plan.emplace_back(detail ? reinterpret_cast<const char*>(detail) : "");
    }
    return plan;
}

void StorageManager::cachedImageForObject(const std::shared_ptr<CellObject>& obj) {
    if (!obj) return;
    ImageRef image = cachedImage(obj->objID(), int32_t(obj->type()));
    std::shared_ptr<CellObject> keep = obj;
    // A miss is posted too, as a null image, so the object gets an answer either way. The captured
    // reference keeps it alive until the main loop runs the call.
    postToMain([keep, image] { keep->storageAnswer(image); });
}

void StorageManager::cacheNewImageForObject(const std::shared_ptr<CellObject>& obj) {
    if (!obj) return;
    Data png;
    // The PNG is encoded before cacheImageData takes the lock.
    if (ImageRef logo = obj->logo()) png = logo->pngData();
    cacheImageData(obj->objID(), int32_t(obj->type()), png);
}

}  // namespace kvn
