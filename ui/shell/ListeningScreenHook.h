#pragma once
// The object behind the core's and the engine's listening-screen interface,
// registered at launch. Every call is handed to the main loop (queries wait
// for their answer there; notices are posted), where the screen is created on
// first use: never on the categories-load thread or an engine thread.
#include <memory>

#include "core/UiHooks.h"

namespace kvn {

class ListenRadioViewController;

class ListeningScreenHook : public ListeningScreenHooks {
public:
    bool isPlayingNow() override;
    void pausePlayAction() override;
    std::shared_ptr<Station> station() override;
    void setIsPlayingNow(bool playing) override;
    void displayPlayPauseBttn() override;
    void showNowPlayingString() override;
    void alertDismissed(int tag, int buttonIndex) override;
};

// When a station plays, shows the now-playing strip again (a screen that
// covered the listening screen hid it): at once, or on a later turn of the
// main loop.
enum class NowPlayingStrip { AtOnce, Posted };
// Through the registered listening-screen hook; skipped when none is.
void showNowPlayingIfPlaying(NowPlayingStrip when);
// On the listening screen itself; a posted call does not keep it alive.
void showNowPlayingIfPlaying(const std::shared_ptr<ListenRadioViewController>& screen, NowPlayingStrip when);

}  // namespace kvn
