#pragma once
// Wiring of the running application in one place: the managers the core
// creates through factories (the recordings list of the engine, the web
// server's owner) and the objects behind the core's and the engine's hooks
// (listening screen, alerts, application shell). main calls it before the
// launch; the start-up tests call it too. Main loop.
#include <memory>

namespace kvn {

class KalvetrinAppDelegate;

// Registers the factories and the hooks; the delegate becomes the shell hook.
void wireApplication(const std::shared_ptr<KalvetrinAppDelegate>& delegate);

}  // namespace kvn
