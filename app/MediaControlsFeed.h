#pragma once
// What the desktop's media controls are told: the listening screen's
// playback (playing; paused while it has a station that does not play;
// stopped while it has none) and its station, handed to the MPRIS player
// each time the screen says one of them changed. Main loop only.
#include "platform/foundation/Notifications.h"
#include "platform/host/MprisPlayer.h"

namespace kvn {

class MediaControlsFeed {
public:
    // The player outlives this object.
    explicit MediaControlsFeed(host::MprisPlayer& player);

private:
    void update();
    host::MprisPlayer& player_;
    ObserverToken changed_;
};

}  // namespace kvn
