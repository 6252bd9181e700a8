#pragma once
// The only entry to playback. Class-level operations over process-wide state
// (no instances): resolve a playlist, decide the stream's file type
// (FormatProbe), pick the engine (Player for a type its parser reads,
// UniPlayer otherwise), retry failures of the stream engine, and report
// errors as alerts.
//
// Threads: playURL / pause / resume / stop and the queries may be called from
// any thread (the main loop in practice). Engines are started and driven on
// the main loop; each play request resolves on a short-lived thread of its
// own (kept, and joined at quit by shutdown()). Every piece of module state
// is guarded by one lock that is never held across a fetch, a probe, an
// engine call or a wait.
//
// Every play request carries a generation: work of an older request (its
// resolution thread, its engine's late error) never touches the state of the
// current one, and a request found stale after its playlist fetch ends there,
// before the type probe.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/PlayerProtocol.h"

namespace kvn {

class PlayerHandler {
public:
    // Starts a play request for `url` (posts "playerStreamChanged" first, also
    // when refused). False for an empty address.
    static bool playURL(const std::string& url);
    // Pause / resume / stop as the listening screen uses them.
    static bool pause();
    static bool resume();
    static void stop();

    // The engine's state when there is an engine, else the facade's own.
    static PlayerState state();
    static bool isPlaying();
    // The engine's (resolved, rewritten) stream address; "" without engine.
    static std::string url();
    // The engine in use (none while a request resolves and after a final failure).
    static std::shared_ptr<PlayerProtocol> player();
    // Audio-file type of the current stream, or FileTypeHintNone.
    static uint32_t fileTypeHint();
    // The engine's audio format; all zero without engine.
    static AudioStreamBasicDescription audioFormat();

    // The default string table's text for the code's key (the key itself when
    // missing); codes outside 0..23 take the text of 19.
    static std::string stringForErrorCode(int code);
    // The text key of a code (same range rule).
    static std::string keyForErrorCode(int code);

    // Stream engine -> facade, on the main loop: `engine` had its first error
    // of a run. Ignored unless `engine` is the current engine.
    static void handleError(const PlayerProtocol* engine);
    // Stream engine -> facade, any thread: `engine` reached playing; ends the
    // retry cycle (ignored for an engine that is no longer current).
    static void stopRetrying(const PlayerProtocol* engine);
    // Stores the facade's own state and posts "ASStatusChangedNotification"
    // (object: notificationObject()) on the main loop.
    static void setState(PlayerState s);
    static const void* notificationObject();

    // Quit (main thread, after the main loop has ended, network transfers
    // aborted): stops the engine in use, makes any request still resolving
    // stale, joins the resolution threads and every engine's threads, and
    // releases the engines here. Nothing plays afterwards.
    static void shutdown();

    // Tests: brings the facade back to its initial state (stops any engine
    // first): its state is process-wide, and a test that plays several
    // addresses in turn needs each request to start from none. Main loop only.
    static void resetForTesting();
};

}  // namespace kvn
