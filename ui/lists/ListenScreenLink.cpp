#include "ui/lists/ListenScreenLink.h"

#include "platform/foundation/RunLoop.h"

namespace kvn {

namespace {
std::weak_ptr<ListenScreenLink>& registered() {
    static std::weak_ptr<ListenScreenLink> link;   // main loop only
    return link;
}
}  // namespace

void setListenScreenLink(std::weak_ptr<ListenScreenLink> link) { registered() = std::move(link); }

std::shared_ptr<ListenScreenLink> listenScreenLink() { return registered().lock(); }

void showNowPlayingIfPlaying(const std::shared_ptr<ListenScreenLink>& screen, NowPlayingStrip when) {
    if (!screen || !screen->isPlayingNow()) return;
    if (when == NowPlayingStrip::AtOnce) {
        screen->showNowPlayingString();
        return;
    }
    std::weak_ptr<ListenScreenLink> weak = screen;
    postToMain([weak] {
        if (auto s = weak.lock()) s->showNowPlayingString();
    });
}

}  // namespace kvn
