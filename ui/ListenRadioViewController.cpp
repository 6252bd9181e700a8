/*
 * Keeps one shared listening screen and steps through the station list handed to it. instance()
 * creates the screen and existing() only looks, both under one mutex. enterChannel() supplies the
 * station, list and position from which the next and previous actions move, wrapping at the ends.
 */
#include "ui/ListenRadioViewController.h"

#include <mutex>

#include "platform/foundation/RunLoop.h"

namespace kvn {

namespace {
std::mutex g_mutex;   // guards g_screen (existing() may be asked from any thread)
std::shared_ptr<ListenRadioViewController> g_screen;
}  // namespace

std::shared_ptr<ListenRadioViewController> ListenRadioViewController::instance() {
    std::lock_guard l(g_mutex);
    if (!g_screen) g_screen = std::make_shared<ListenRadioViewController>();
    return g_screen;
}

std::shared_ptr<ListenRadioViewController> ListenRadioViewController::existing() {
    std::lock_guard l(g_mutex);
    return g_screen;
}

void ListenRadioViewController::resetInstance() {
    // Declared before the lock, so this reference is released after the mutex is unlocked and a
    // destructor it triggers can take the mutex again.
    std::shared_ptr<ListenRadioViewController> old;
    std::lock_guard l(g_mutex);
    old = std::move(g_screen);
}

ListenRadioViewController::ListenRadioViewController() { setHidesBottomBarWhenPushed(false); }

void ListenRadioViewController::pausePlayAction() {
    ++pausePlayCalls;
    isPlayingNow_ = !isPlayingNow_;
}

void ListenRadioViewController::nextTrackAction() {
    ++nextTrackCalls;
    if (!list_ || list_->empty()) return;
    // Wraps past the end: with 3 stations position 2 goes to 0, and so does the initial -1.
    position_ = (position_ + 1) % int(list_->size());
    station_ = list_->stationAt(size_t(position_));
}

void ListenRadioViewController::previousTrackAction() {
    ++previousTrackCalls;
    if (!list_ || list_->empty()) return;
    // Adding the size first avoids a negative remainder: with 3 stations position 0 gives (0 + 3 -
    // 1) % 3 = 2.
    position_ = (position_ + int(list_->size()) - 1) % int(list_->size());
    station_ = list_->stationAt(size_t(position_));
}

void ListenRadioViewController::runningStringTouchEnded() { ++runningStringTouches; }

void ListenRadioViewController::alertDismissed(int, int) { isPlayingNow_ = false; }

void ListenRadioViewController::enterChannel(const StationRef& station, const StationListRef& list, int position) {
    station_ = station;
    list_ = list;
    position_ = position;
}

}  // namespace kvn
