#pragma once
// Stand-ins for the screens the engine tests register through core/UiHooks.h.
// Both are called on the main loop only (hooks::showAlert posts there), so
// tests read them from the main thread without locks.
#include <memory>
#include <string>
#include <vector>

#include "core/Station.h"
#include "core/UiHooks.h"

namespace kvn::test {

// The listening screen: holds one station, answers isPlayingNow with
// playingNow, and counts the engine's stop reports and button refreshes.
class FakeListeningScreen : public ListeningScreenHooks {
public:
    explicit FakeListeningScreen(bool playingNow = true, StationRef station = std::make_shared<Station>())
        : playingNow(playingNow), st(std::move(station)) {}

    bool isPlayingNow() override { return playingNow; }
    void pausePlayAction() override {}
    std::shared_ptr<Station> station() override { return st; }
    void setIsPlayingNow(bool playing) override {
        if (!playing) stoppedCalls++;
    }
    void displayPlayPauseBttn() override { displayCalls++; }
    void showNowPlayingString() override {}
    void alertDismissed(int, int) override {}

    bool playingNow;
    StationRef st;
    int stoppedCalls = 0;   // setIsPlayingNow(false)
    int displayCalls = 0;
};

// Keeps every alert it was asked to show.
class FakeAlerts : public AlertPresenter {
public:
    void showAlert(const AlertRequest& a) override { shown.push_back(a); }
    size_t count() const { return shown.size(); }
    std::vector<AlertRequest> shown;
};

// An empty station with only a name, as a screen would hold.
StationRef stationNamed(const std::string& name);

}  // namespace kvn::test
