#pragma once
// What the desktop's media controls are told, and what their requests do.
// Told: the listening screen's playback (listeningStatus), what sounds
// (listeningTrackId), how far a recording has played, and whether its next
// and previous would go anywhere, each time the screen says its playback
// changed, and the program's volume, each time the volume control says it
// changed. Done, only while the application receives remote-control events:
// Play, Pause and Stop become the screen's play/pause toggle when they would
// change its state (the screen offers no stop of its own, so Stop pauses); a
// written volume moves the volume control. Main loop only.
#include <string>

#include "platform/foundation/Notifications.h"
#include "platform/host/MprisPlayer.h"

namespace kvn {

// The listening screen's playback as the desktop sees it. Something can
// sound when the screen has a station in its radio mode, or a loaded
// recording in its records mode: then Playing while the screen plays and
// Paused while it does not (its toggle would start the sound). Otherwise
// Stopped, whatever the screen's button shows: in the records mode with no
// recording loaded the toggle only flips the button. Never creates the screen.
host::NowPlaying::Status listeningStatus();

// The object path naming what can sound (the MPRIS track id), empty when
// nothing can: /org/kalvetrin/station/<id> for a station, and for a
// recording /org/kalvetrin/recording/<its file name's bytes in hex>, so
// two recordings never share one and a file keeps its id across loads.
std::string listeningTrackId();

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
