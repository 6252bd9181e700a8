/*
 * Keeps one weak reference to the listening screen; the lists get null before registration and
 * after the screen is gone.
 */
#include "ui/lists/ListenScreenLink.h"

namespace kvn {

namespace {
std::weak_ptr<ListenScreenLink>& registered() {
    static std::weak_ptr<ListenScreenLink> link;   // main loop only
    return link;
}
}  // namespace

void setListenScreenLink(std::weak_ptr<ListenScreenLink> link) { registered() = std::move(link); }

std::shared_ptr<ListenScreenLink> listenScreenLink() { return registered().lock(); }

}  // namespace kvn
