#pragma once
// Helpers for tests that drive RunLoop::main() from the test thread.
#include <functional>
#include <memory>

#include "platform/foundation/RunLoop.h"

namespace kvn::test {

// Runs the main loop on the calling thread until pred() holds or timeout
// (real seconds) passes; returns pred(). The calling thread becomes the loop
// thread if none is yet.
bool runMainUntil(const std::function<bool()>& pred, double timeoutSeconds = 10);

// Runs the main loop for a short real time (lets posted work settle).
void spinMain(double seconds);

// Puts a ManualClock on RunLoop::main() for one test, making the calling
// thread the loop thread; puts the real clock back (after running what is
// still pending) when it goes away. advance() moves time and fires timers.
class ManualMainClock {
public:
    ManualMainClock();
    ~ManualMainClock();
    void advance(double seconds) { RunLoop::main().advance(seconds); }
    double now() const { return clock_->now(); }
    ManualClock& clock() { return *clock_; }

private:
    std::shared_ptr<ManualClock> clock_;
};

}  // namespace kvn::test
