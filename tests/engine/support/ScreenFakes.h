#pragma once
// Screen stand-ins for the engine tests: the fakes of core/UiHooks.h shared
// with the core tests (tests/support/HookFakes.h), and a named station.
#include <memory>
#include <string>
#include <vector>

#include "core/Station.h"
#include "core/UiHooks.h"
#include "tests/support/HookFakes.h"

namespace kvn::test {

// An empty station with only a name, as a screen would hold.
StationRef stationNamed(const std::string& name);

}  // namespace kvn::test
