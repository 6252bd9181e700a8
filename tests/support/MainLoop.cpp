/*
 * Thin wrappers over RunLoop::main() that run it until a condition or timeout, or swap its clock
 * for a manual one during an object's life.
 */
#include "MainLoop.h"

#include <chrono>

namespace kvn::test {

bool runMainUntil(const std::function<bool()>& pred, double timeoutSeconds) {
    return RunLoop::main().runUntil(pred, timeoutSeconds);
}

void spinMain(double seconds) {
    // The condition never holds, so the timeout alone ends the run.
    RunLoop::main().runUntil([] { return false; }, seconds);
}

ManualMainClock::ManualMainClock() : clock_(std::make_shared<ManualClock>()) {
    // Starts at a non-zero time so "0 means unset" bugs show.
    clock_->set(1000);
    RunLoop::main().adoptCurrentThread();
    RunLoop::main().setClock(clock_);
}

ManualMainClock::~ManualMainClock() {
    RunLoop::main().runPending();
    RunLoop::main().setClock(nullptr);
}

}  // namespace kvn::test
