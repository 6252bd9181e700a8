#pragma once
// The listening screen: one instance, created on first use on the main loop.
// This class holds what the start-up and the life cycle need of it (the
// remote-control actions, the now-playing strip's touch, the station shown,
// the tab bar's delegate); the screen's views and playback arrive with it.
// Main loop only.
#include <memory>
#include <vector>

#include "core/Station.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"
#include "ui/StationList.h"

namespace kvn {

class ListenRadioViewController : public ui::ViewController, public ui::TabBarControllerDelegate {
public:
    // The single screen; created on the first call (main loop only).
    static std::shared_ptr<ListenRadioViewController> instance();
    // The screen if it was created (any thread may ask whether it exists).
    static std::shared_ptr<ListenRadioViewController> existing();
    // Tests: forget the screen.
    static void resetInstance();

    ListenRadioViewController();

    // Remote control and the now-playing strip.
    void pausePlayAction();
    void nextTrackAction();
    void previousTrackAction();
    void runningStringTouchEnded();

    // What the core and the engine ask of the screen.
    bool isPlayingNow() const { return isPlayingNow_; }
    void setIsPlayingNow(bool playing) { isPlayingNow_ = playing; }
    StationRef station() const { return station_; }
    void displayPlayPauseBttn() {}
    void showNowPlayingString() {}
    void alertDismissed(int tag, int buttonIndex);

    // enterChannel:inList:stPosition: (the list base opens a station here).
    void enterChannel(const StationRef& station, const StationListRef& list, int position);

    // ---- Placeholders the list screens call until the screen arrives ----
    // The list being paged through, as the list screen handed it over.
    const StationListRef& list() const { return list_; }
    void setList(const StationListRef& list) { list_ = list; }
    // ---------------------------------------------------------------------

    // Counters the start-up's tests read (how often each action arrived).
    int pausePlayCalls = 0, nextTrackCalls = 0, previousTrackCalls = 0, runningStringTouches = 0;

private:
    bool isPlayingNow_ = false;
    StationRef station_;
    StationListRef list_;
    int position_ = -1;
};

}  // namespace kvn
