#pragma once
// The form on which the user adds a station of their own or edits one.
// Main loop only.
#include <optional>
#include <string>

#include "platform/ui/TableViewController.h"

namespace kvn {

class AddCustomStationController : public ui::TableViewController {
public:
    // init / initWithStation: none adds a station; an id text ("%.0f") edits that user station.
    explicit AddCustomStationController(std::optional<std::string> stationId = std::nullopt);

    int mode() const { return mode_; }  // 0 add, 1 edit

private:
    int mode_ = 0;
    std::optional<std::string> editingStation_;
};

}  // namespace kvn
