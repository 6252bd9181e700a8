#pragma once
// The now-playing strip shown again by a screen that covered the listening
// screen (which hid it): only while a station plays, at once or on a later
// turn of the main loop. Main loop only.
#include <memory>

#include "platform/foundation/RunLoop.h"

namespace kvn {

enum class NowPlayingStrip { AtOnce, Posted };

// On the given listening screen (anything with isPlayingNow() and
// showNowPlayingString()); none: nothing. A posted call does not keep the
// screen alive.
template <typename Screen>
void showNowPlayingIfPlaying(const std::shared_ptr<Screen>& screen, NowPlayingStrip when) {
    if (!screen || !screen->isPlayingNow()) return;
    if (when == NowPlayingStrip::AtOnce) {
        screen->showNowPlayingString();
        return;
    }
    postToMain([weak = std::weak_ptr<Screen>(screen)] {
        if (auto s = weak.lock()) s->showNowPlayingString();
    });
}

// Through the core's listening-screen hook; nothing while none is registered.
void showNowPlayingIfPlaying(NowPlayingStrip when);

}  // namespace kvn
