#pragma once
// What the two pages read and change: the recordings list and the user
// stations. Every call is made on the main loop (the page handlers hand
// their work there through MainLoopGate); the results are plain copies the
// worker can format without touching the managers again.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Record.h"

namespace kvn {
class UserStationsManager;
class RecordingsManager;
class Station;
}  // namespace kvn

namespace kvn::web {

// The recordings list as the manager holds it: Records never change once
// made, so the worker reads them after the main loop has handed over the
// list (one copy of pointers: the main loop's share of a page stays tiny).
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

// The pages on the application's own managers. stationByID is the core's
// look-up of any station by id (user stations included).
std::shared_ptr<WebPageData> makeManagerPageData(
    std::shared_ptr<UserStationsManager> stations, std::shared_ptr<RecordingsManager> records,
    std::function<std::shared_ptr<Station>(double)> stationByID);

// The same on AppCore::instance()'s managers, looked up at each call.
std::shared_ptr<WebPageData> makeAppPageData();

}  // namespace kvn::web
