#include "ui/shell/ListeningScreenHook.h"

#include "platform/foundation/RunLoop.h"
#include "ui/listen/ListenRadioViewController.h"

namespace kvn {

namespace {
using Screen = ListenRadioViewController;

// Runs f on the main loop with the screen and waits (inline there). When the
// loop has stopped (shutting down) the answer is the default.
template <class R, class F>
R ask(R fallback, F f) {
    R result = fallback;
    runOnMainAndWait([&] { result = f(*Screen::instance()); });
    return result;
}

template <class F>
void tell(F f) {
    if (isMainThread()) {
        f(*Screen::instance());
        return;
    }
    postToMain([f] { f(*Screen::instance()); });
}
}  // namespace

bool ListeningScreenHook::isPlayingNow() {
    return ask(false, [](Screen& s) { return s.isPlayingNow(); });
}

void ListeningScreenHook::pausePlayAction() {
    tell([](Screen& s) { s.pausePlayAction(); });
}

std::shared_ptr<Station> ListeningScreenHook::station() {
    return ask(std::shared_ptr<Station>(), [](Screen& s) { return s.station(); });
}

void ListeningScreenHook::setIsPlayingNow(bool playing) {
    tell([playing](Screen& s) { s.setIsPlayingNow(playing); });
}

void ListeningScreenHook::displayPlayPauseBttn() {
    tell([](Screen& s) { s.displayPlayPauseBttn(); });
}

void ListeningScreenHook::showNowPlayingString() {
    tell([](Screen& s) { s.showNowPlayingString(); });
}

void ListeningScreenHook::alertDismissed(int tag, int buttonIndex) {
    tell([tag, buttonIndex](Screen& s) { s.alertDismissed(tag, buttonIndex); });
}

}  // namespace kvn
