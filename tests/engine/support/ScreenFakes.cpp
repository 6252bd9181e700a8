/*
 * Builds a station from a dictionary holding just its name, for use in tests.
 */
#include "tests/engine/support/ScreenFakes.h"

#include "platform/foundation/Value.h"

namespace kvn::test {

StationRef stationNamed(const std::string& name) {
    Dict d;
    d["name"] = Value(name);
    return Station::initEmptyStation(Value(d));
}

}  // namespace kvn::test
