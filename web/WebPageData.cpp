// The pages' reading and changing of the recordings list and the user
// stations, on the managers themselves, and the snapshots the workers read.
#include <optional>

#include "core/AppCore.h"
#include "core/BitRate.h"
#include "core/Station.h"
#include "core/UserStationsManager.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "web/WebPageData.h"
#include "web/WebText.h"

namespace kvn::web {

namespace {

// Keeps callables instead of managers and asks them again on each call, so one class serves both
// fixed managers and ones that may be replaced. A null manager reads as an empty list and turns a
// change into a no-op.
class ManagerPageData : public WebPageData {
public:
    using Lookup = std::function<std::shared_ptr<Station>(double)>;
    using Getter = std::function<std::shared_ptr<UserStationsManager>()>;
    using RecordsGetter = std::function<std::shared_ptr<RecordingsManager>()>;

    ManagerPageData(Getter stations, RecordsGetter records, Lookup stationByID)
        : stations_(std::move(stations)), records_(std::move(records)), stationByID_(std::move(stationByID)) {}

    RecordList records() override {
        auto rm = records_();
        return rm ? rm->recordingsList() : RecordList();
    }

    // The position is an index into the list records() returned, so the check and this call belong
    // in one main-loop task; a change between them would shift the positions.
    void deleteRecord(int position) override {
        if (auto rm = records_()) rm->deleteRecordWithID(position);
    }

    std::vector<StationEntry> stations() override {
        std::vector<StationEntry> out;
        auto usm = stations_();
        if (!usm) return out;
        for (const auto& st : usm->stationsArray()) {
            if (!st) continue;
            StationEntry e;
            e.objID = st->objID();
            e.name = st->name();
            const auto& b = st->bitrates();
            // Only the first two variants are copied: a station with three shows the first two. A
            // null variant leaves its address and bitrate empty.
            if (b.size() > 0 && b[0]) { e.address1 = b[0]->bitrateURL(); e.bitrate1 = b[0]->bitrateName(); }
            if (b.size() > 1 && b[1]) { e.address2 = b[1]->bitrateURL(); e.bitrate2 = b[1]->bitrateName(); }
            out.push_back(std::move(e));
        }
        return out;
    }

    void applyStationPost(const StationPost& post) override {
        auto usm = stations_();
        if (!usm) return;
        if (post.action == "save") save(*usm, post);
        else if (post.action == "del") del(*usm, post);
    }

private:
    // An empty or unparsable address gives no variant, as an empty bitrate does.
    static BitRateRef variant(const std::string& bitrate, const std::string& address) {
        return BitRate::initWithNameAndStringURL(bitrate, address);
    }

    void save(UserStationsManager& usm, const StationPost& post) {
        // Id 0 is what the add form posts and means a new station; other ids edit an existing one.
        double id = leadingNumber(post.id);
        BitRateRef b1 = variant(post.stbitrate1, post.stadress1);
        BitRateRef b2 = variant(post.stbitrate2, post.stadress2);
        if (id == 0) {
            Array list;
            // A second variant counts only beside a first. With the second address alone, the
            // station is added with an empty list.
            if (b1) {
                list.push_back(Value(b1->storeFormat()));
                if (b2) list.push_back(Value(b2->storeFormat()));
            }
            usm.addStationWithName(post.stname, list);
            return;
        }
        // The look-up also finds stations that are not the user's, so custom() must be checked
        // before anything is changed. An empty callable counts as not found, since calling it
        // would throw.
        std::shared_ptr<Station> st = stationByID_ ? stationByID_(id) : nullptr;
        if (!st || !st->custom()) return;
        st->setName(post.stname);
        // A reference: the assignments below change the station's own list. A null variant changes
        // nothing, so clearing a field on the page keeps the old address, and variants after the
        // second stay as they are.
        auto& bitrates = st->bitrates();
        if (b1) {
            if (bitrates.empty()) bitrates.push_back(b1);
            else bitrates[0] = b1;
        }
        if (b2) {
            if (bitrates.size() > 1) bitrates[1] = b2;
            else bitrates.push_back(b2);
        }
        // Comes last, so the manager is told once the name and both variants are in place.
        usm.editStationWithID(idText(id));
    }

    // Ids are compared as text in idText's form, and only against the user's list, so the id of
    // any other station matches nothing. Returning right after the delete also keeps the loop from
    // going on over a list that has just changed.
    void del(UserStationsManager& usm, const StationPost& post) {
        if (post.id == "0") return;
        for (const auto& st : usm.stationsArray()) {
            if (st && idText(st->objID()) == post.id) {
                usm.deleteStationWithID(post.id);
                return;
            }
        }
    }

    // The two getters are called unchecked and must not be empty; only stationByID_ may be.
    Getter stations_;
    RecordsGetter records_;
    Lookup stationByID_;
};

}  // namespace

std::string recordFileName(const Record& r) {
    // "/a/b/x.mp3" gives "x.mp3"; a path without a slash is returned whole.
    size_t slash = r.filePath.rfind('/');
    return slash == std::string::npos ? r.filePath : r.filePath.substr(slash + 1);
}

std::shared_ptr<WebPageData> makeManagerPageData(std::shared_ptr<UserStationsManager> stations,
                                                 std::shared_ptr<RecordingsManager> records,
                                                 std::function<std::shared_ptr<Station>(double)> stationByID) {
    // The lambdas hold the shared pointers, so both managers live at least as long as the page
    // data.
    return std::make_shared<ManagerPageData>([stations] { return stations; }, [records] { return records; },
                                             std::move(stationByID));
}

std::shared_ptr<WebPageData> makeLazyManagerPageData(
    std::function<std::shared_ptr<UserStationsManager>()> stations,
    std::function<std::shared_ptr<RecordingsManager>()> records,
    std::function<std::shared_ptr<Station>(double)> stationByID) {
    return std::make_shared<ManagerPageData>(std::move(stations), std::move(records), std::move(stationByID));
}

std::shared_ptr<WebPageData> makeAppPageData() {
    return makeLazyManagerPageData(
        [] {
            // Without a core the getters return null, and the pages then show empty lists.
            auto core = AppCore::existing();
            return core ? core->usmanager() : nullptr;
        },
        [] {
            auto core = AppCore::existing();
            return core ? core->recordsManager() : nullptr;
        },
        [](double id) -> std::shared_ptr<Station> {
            auto core = AppCore::existing();
            return core ? core->stationByID(id) : nullptr;
        });
}

// ---- Snapshots ---------------------------------------------------------------

PageSnapshots::PageSnapshots(std::shared_ptr<WebPageData> data)
    : data_(std::move(data)), current_(std::make_shared<const PageSnapshot>()) {}

PageSnapshots::~PageSnapshots() {
    // The registered handler holds a raw this, so it must be gone before the object is.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

// The snapshot is filled completely before the swap. Workers that still hold the previous one keep
// it alive until they finish.
void PageSnapshots::publish() {
    auto next = std::make_shared<PageSnapshot>();
    next->records = data_->records();
    std::vector<std::string> paths;
    paths.reserve(next->records.size());
    // A null record still gets an empty path, so the states stay in step with the list: four
    // values per record, those of record 3 starting at index 12.
    for (const auto& r : next->records) paths.push_back(r ? r->filePath : std::string());
    next->fileStates = std::make_shared<RecordFileStates>(std::move(paths));
    next->stations = data_->stations();
    current_.store(std::move(next));
}

PageSnapshotRef PageSnapshots::current() const { return current_.load(); }

void PageSnapshots::startObserving() {
    // A second call would register the handler twice and publish twice per change.
    if (observing_) return;
    observing_ = true;
    // Needs the object to be owned by a shared_ptr; otherwise weak is empty and the posted
    // catch-up does nothing.
    std::weak_ptr<PageSnapshots> weak = weak_from_this();
    auto handler = [this, weak](const Notification&) {
        if (RunLoop::main().isLoopThread()) {
            publish();  // still inside the task that made the change
            return;
        }
        // Posted elsewhere (not the managers' way): catch up on the main loop.
        RunLoop::main().post([weak] {
            // The object may be destroyed before the loop gets to this task, hence the weak
            // pointer and not this.
            if (auto self = weak.lock()) self->publish();
        });
    };
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, RecordsUpdatedNotification, nullptr, handler);
    center.addObserver(this, UserStationsManager::kEditedNotification, nullptr, handler);
}

// Both registrations were made under this, so one removal ends them. A catch-up already posted to
// the main loop can still publish afterwards.
void PageSnapshots::stopObserving() {
    if (!observing_) return;
    observing_ = false;
    NotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace kvn::web
