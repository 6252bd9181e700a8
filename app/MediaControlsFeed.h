#pragma once
// What the desktop's media controls are told, and what their requests do.
// Told: the listening screen's playback (listeningStatus) and station, each
// time the screen says one of them changed, and the program's volume, each
// time the volume control says it changed. Done: Play, Pause and Stop become
// the screen's play/pause toggle when they would change its state (the
// screen offers no stop of its own, so Stop pauses); a written volume moves
// the volume control. Main loop only.
#include "platform/foundation/Notifications.h"
#include "platform/host/MprisPlayer.h"

namespace kvn {

// The listening screen's playback as the desktop sees it: Playing while it
// has a station and plays, Paused while it has a station and does not,
// otherwise Stopped. Never creates the screen.
host::NowPlaying::Status listeningStatus();

// Whether a request for a state, found in that state, toggles playback:
// Pause and Stop while Playing, Play while Paused.
bool requestToggles(host::PlayerRequest::Kind kind, host::NowPlaying::Status now);

class MediaControlsFeed {
public:
    // The player outlives this object; the feed is its request handler
    // until it goes.
    explicit MediaControlsFeed(host::MprisPlayer& player);
    ~MediaControlsFeed();
    MediaControlsFeed(const MediaControlsFeed&) = delete;
    MediaControlsFeed& operator=(const MediaControlsFeed&) = delete;

private:
    void update();
    // Decided from the screen as it is now: a burst of requests was answered
    // on the bus thread before the first of them was acted on here.
    void handle(const host::PlayerRequest& request);
    host::MprisPlayer& player_;
    ObserverToken changed_;
    ObserverToken volume_;
};

}  // namespace kvn
