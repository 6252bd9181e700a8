#pragma once
// What the two pages read and change: the recordings list and the user
// stations.
//
// WebPageData's calls are made on the main loop only. Workers never wait
// for the main loop to read: PageSnapshots publishes an immutable copy of
// everything the pages show, swapped atomically, from the same main-loop
// task that changes the recordings or the user stations (the managers post
// "recordsUpdated" / "customStationsEdited" synchronously, and the
// publisher answers those posts at once). Only a page's own form action
// still goes through the main loop.
#include <mutex>
#include <utility>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Record.h"
#include "web/RecordFileStates.h"

namespace kvn {
class UserStationsManager;
class RecordingsManager;
class Station;
}  // namespace kvn

namespace kvn::web {

// The recordings list as the manager holds it: Records never change once
// made, so workers read them from a published snapshot.
using RecordList = std::vector<std::shared_ptr<Record>>;
// The file name of a recording (its path's last component).
std::string recordFileName(const Record& r);

struct StationEntry {
    double objID = 0;
    std::string name;
    std::string address1, bitrate1;  // empty when the variant is missing
    std::string address2, bitrate2;
};

// The fields of a stations-page post, already decoded and cleaned; a missing
// field is empty.
struct StationPost {
    std::string action, id, stname, stadress1, stbitrate1, stadress2, stbitrate2;
};

class WebPageData {
public:
    virtual ~WebPageData() = default;
    virtual RecordList records() = 0;
    // position is checked by the caller against records().
    virtual void deleteRecord(int position) = 0;
    virtual std::vector<StationEntry> stations() = 0;
    // Applies "save" / "del"; anything else does nothing.
    virtual void applyStationPost(const StationPost& post) = 0;
};

// A shared pointer that one thread replaces while others read it. A plain
// mutex rather than std::atomic<std::shared_ptr>: this standard library's
// lock-bit implementation of the latter is invisible to ThreadSanitizer, and
// the lock is held only to copy a pointer.
template <class T>
class PublishedPtr {
public:
    explicit PublishedPtr(std::shared_ptr<T> p = nullptr) : p_(std::move(p)) {}
    std::shared_ptr<T> load() const {
        std::lock_guard<std::mutex> l(m_);
        return p_;
    }
    void store(std::shared_ptr<T> p) {
        std::shared_ptr<T> old;
        {
            std::lock_guard<std::mutex> l(m_);
            old = std::exchange(p_, std::move(p));
        }
        // the old value is released outside the lock
    }

private:
    mutable std::mutex m_;
    std::shared_ptr<T> p_;  // guarded by m_
};

// Everything the pages show at one moment; never changed once published.
struct PageSnapshot {
    RecordList records;
    std::vector<StationEntry> stations;
    // The state of the records' files (in records order), shared by the
    // requests of the records page.
    std::shared_ptr<RecordFileStates> fileStates = std::make_shared<RecordFileStates>(std::vector<std::string>{});

    // The recording blocks of the records page as last formatted from this
    // snapshot, with the state of the files they were formatted for (size,
    // date, kind); a memo that the workers fill and reuse while the files
    // stay as they were.
    struct RecordBlocks {
        std::vector<int64_t> fileStates;
        std::string html;
    };
    mutable PublishedPtr<const RecordBlocks> recordBlocks;
};
using PageSnapshotRef = std::shared_ptr<const PageSnapshot>;

class PageSnapshots : public std::enable_shared_from_this<PageSnapshots> {
public:
    explicit PageSnapshots(std::shared_ptr<WebPageData> data);
    ~PageSnapshots();
    PageSnapshots(const PageSnapshots&) = delete;
    PageSnapshots& operator=(const PageSnapshots&) = delete;

    // Main loop: reads the data and publishes a fresh snapshot.
    void publish();
    // Main loop: publish on every "recordsUpdated" / "customStationsEdited"
    // (in the posting task itself when it is posted on the main loop).
    void startObserving();
    void stopObserving();
    // Any thread: the latest snapshot (an empty one before the first publish).
    PageSnapshotRef current() const;

    WebPageData& data() const { return *data_; }

private:
    std::shared_ptr<WebPageData> data_;
    PublishedPtr<const PageSnapshot> current_;
    bool observing_ = false;  // main loop
};

// The pages on the given managers. stationByID is the core's look-up of any
// station by id (user stations included).
std::shared_ptr<WebPageData> makeManagerPageData(
    std::shared_ptr<UserStationsManager> stations, std::shared_ptr<RecordingsManager> records,
    std::function<std::shared_ptr<Station>(double)> stationByID);

// The same on managers looked up at each call.
std::shared_ptr<WebPageData> makeLazyManagerPageData(
    std::function<std::shared_ptr<UserStationsManager>()> stations,
    std::function<std::shared_ptr<RecordingsManager>()> records,
    std::function<std::shared_ptr<Station>(double)> stationByID);

// The same on AppCore's managers, looked up at each call (the core may
// rebuild them).
std::shared_ptr<WebPageData> makeAppPageData();

}  // namespace kvn::web
