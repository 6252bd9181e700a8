#pragma once
// The device's own database: the favourite stations and the cache of
// downloaded logos, in "Documents/.data/kvnstorage.sqlite" (SQLite 3).
//
// Threads and locking: used from the main thread (favourites, cache writes)
// and from the short-lived logo-lookup threads (cache reads). One mutex,
// storeMutex_, is held around every touch of the connection, from the first
// statement of an operation to its last; nothing here calls out (no
// notification, no callback) while holding it.
//
// A file that exists but is not an SQLite database, or that cannot be opened,
// leaves the manager without a store: every read answers nothing, every write
// fails, and the file is never written, replaced or deleted.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "platform/foundation/Value.h"
#include "platform/graphics/Image.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kvn {

class CellObject;
class Station;

// One stored favourite: a plain copy of its fields plus the row that
// identifies it for deletion. Reading it never touches the store.
struct FavoriteStations {
    int64_t stationID = 0;   // the integer part of the station's objID
    bool synced = true;      // always true; nothing reads it
    int64_t rowID = 0;       // the database row, for deleteFavoriteStation
};
using FavoriteStationsRef = std::shared_ptr<FavoriteStations>;

class StorageManager : public std::enable_shared_from_this<StorageManager> {
public:
    // Opens or creates paths::documents()/.data/kvnstorage.sqlite (the folder
    // ".data" is made by the core before).
    StorageManager();
    // Tests and tools: the store at the given file path.
    explicit StorageManager(const std::string& path);
    ~StorageManager();
    StorageManager(const StorageManager&) = delete;
    StorageManager& operator=(const StorageManager&) = delete;

    static std::string defaultPath();

    // False when the file could not be opened as our store.
    bool hasStore() const;
    const std::string& path() const { return path_; }

    // ---- favourites (main thread) ----
    // Every stored favourite, in no particular order; empty without a store.
    std::vector<FavoriteStationsRef> favoritesList();
    // addFavoriteStationWithID with the station's objID.
    FavoriteStationsRef addFavoriteStation(const Station& station);
    // Inserts {stationID: integer part of id, synced: true} in one transaction;
    // the new record, or none when it could not be saved (then nothing of it
    // stays behind: a failed save never takes effect later).
    FavoriteStationsRef addFavoriteStationWithID(double stationID);
    // Whether a favourite with this id is stored (the older-settings migration
    // uses it to skip ids already there).
    bool containsFavorite(double stationID);
    // Deletes the record and every other record of the same station id, so a
    // duplicate row can never bring a removed favourite back; true when saved.
    bool deleteFavoriteStation(const FavoriteStationsRef& record);

    // ---- logo cache ----
    // Body of a lookup thread: looks the object's logo up (any thread, takes
    // the lock) and, after releasing it, hands obj->storageAnswer(image or
    // none) to the main loop.
    void cachedImageForObject(const std::shared_ptr<CellObject>& obj);
    // Adds a record for the object's current logo as PNG (empty data when it
    // has no logo). Failures are silent.
    void cacheNewImageForObject(const std::shared_ptr<CellObject>& obj);

    // The building blocks of the two above, usable from any thread.
    // The newest record with data for (objID, type), decoded; none on a miss,
    // when only empty records exist, or when the data does not decode.
    ImageRef cachedImage(double objID, int32_t type);
    // The newest non-empty data for the key, undecoded (none on a miss).
    std::optional<Data> cachedImageData(double objID, int32_t type);
    // Adds one record (empty data is a valid "download again" record).
    bool cacheImageData(double objID, int32_t type, const Data& pngData);

    // EXPLAIN QUERY PLAN of the logo lookup, one detail line per step
    // (diagnostics: the lookup must search image_storage_key, never scan).
    std::vector<std::string> lookupQueryPlan();

    // The integer part of an id as stored (NaN and out-of-range give 0).
    static int64_t integerID(double id);

private:
    void open();
    bool exec(const char* sql);
    void closeLocked();

    std::string path_;
    mutable std::mutex storeMutex_;
    sqlite3* db_ = nullptr;   // guarded by storeMutex_; null without a store
    // Prepared statements by SQL text (the texts are constants of the .cpp);
    // guarded by storeMutex_, finalised before the connection closes.
    std::map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace kvn
