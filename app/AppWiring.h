#pragma once
// Wiring of the running application in one place: the managers the core
// creates through factories (the recordings list of the engine, the web
// server's owner), the objects behind the core's and the engine's hooks
// (listening screen, alerts, application shell, the recorder's saving
// overlay) and what the application does when it quits. main calls it before
// the launch; the start-up tests and the start-up benchmark call it too.
// Main loop.
#include <memory>

namespace kvn {

class KalvetrinAppDelegate;

// How long quitting waits for an MP3 recording to be finished.
inline constexpr double kQuitRecordingWaitSeconds = 10.0;

// Registers the factories and the hooks; the delegate becomes the shell hook
// and, when it terminates, stops a running recording and waits for the
// recorder (see finishRecordingForQuit).
void wireApplication(const std::shared_ptr<KalvetrinAppDelegate>& delegate);

// The quit path's part for recordings (main loop): a running recording is
// stopped as the recordings list stops it (the file is kept and listed), then
// the recorder is given up to boundSeconds to finish every MP3 file (trailer
// written, file closed). Returns false when a file was still being finished
// at the bound (it is then left as it is).
bool finishRecordingForQuit(double boundSeconds = kQuitRecordingWaitSeconds);

// The last step of the program, on the main thread once the main loop has
// ended and the delegate's termination has run (the recording is saved by
// then): every thread the application started is stopped and joined here,
// owner by owner, newest first (playback, the title poller, the logo
// downloads, the recorder, the categories loads, the core with its logo
// queue and web server, the network workers), and the screens, the delegate
// and the core are released here, so nothing of them is left for a worker
// thread or for the destruction of statics after main returns.
// A recording still being saved past the quit's bound ends the process here
// with status, unjoined.
void shutdownApplication(std::shared_ptr<KalvetrinAppDelegate> delegate, int status = 0);

}  // namespace kvn
