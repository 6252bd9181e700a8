/*
 * Chooses between adding and editing a station from an optional id.
 */
#include "ui/AddCustomStationController.h"

namespace kvn {

AddCustomStationController::AddCustomStationController(std::optional<std::string> stationId)
    : mode_(stationId ? 1 : 0), editingStation_(std::move(stationId)) {}

}  // namespace kvn
