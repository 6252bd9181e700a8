#pragma once
// The object behind the core's and the engine's listening-screen interface,
// registered at launch. Every call is handed to the main loop (queries wait
// for their answer there; notices are posted), where the screen is created on
// first use: never on the categories-load thread or an engine thread.
#include <memory>

#include "core/UiHooks.h"

namespace kvn {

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

}  // namespace kvn
