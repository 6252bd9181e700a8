#include "ui/widgets/NowPlayingStrip.h"

#include "core/UiHooks.h"
#include "platform/foundation/RunLoop.h"

namespace kvn {

void showNowPlayingIfPlaying(NowPlayingStrip when) {
    auto screen = hooks::listeningScreen();
    if (!screen || !screen->isPlayingNow()) return;
    if (when == NowPlayingStrip::AtOnce)
        screen->showNowPlayingString();
    else
        postToMain([screen] { screen->showNowPlayingString(); });
}

}  // namespace kvn
