#pragma once
// Stand-ins for the screens behind core/UiHooks.h, shared by the core and the
// engine tests (header only: the layers that use them link the core).
//
// The hooks are called on the main loop, but core tests also flip and read
// the playing flag from worker threads, so the flag and the pause counter are
// atomic. The other counters are main-loop only.
#include <atomic>
#include <memory>
#include <vector>

#include "core/Station.h"
#include "core/UiHooks.h"

namespace kvn::test {

// The listening screen: holds one station (st, may be null), answers
// isPlayingNow with playing (which setIsPlayingNow and pausePlayAction
// change, as the real screen does), and counts the calls tests check.
class FakeListeningScreen : public ListeningScreenHooks {
public:
    explicit FakeListeningScreen(bool playingNow = true, StationRef station = std::make_shared<Station>())
        : playing(playingNow), st(std::move(station)) {}

    bool isPlayingNow() override { return playing; }
    void pausePlayAction() override {
        ++pausePlayCalls;
        playing = !playing;
    }
    StationRef station() override { return st; }
    void setIsPlayingNow(bool p) override {
        if (!p) ++stoppedCalls;
        playing = p;
    }
    void displayPlayPauseBttn() override { ++displayCalls; }
    void showNowPlayingString() override { ++nowPlayingCalls; }
    void alertDismissed(int tag, int index) override { dismissals.push_back({tag, index}); }

    std::atomic<bool> playing;
    StationRef st;
    std::atomic<int> pausePlayCalls{0};
    int stoppedCalls = 0;      // setIsPlayingNow(false): the engine's stop reports
    int displayCalls = 0;      // displayPlayPauseBttn
    int nowPlayingCalls = 0;   // showNowPlayingString
    struct Dismissal {
        int tag, index;
    };
    std::vector<Dismissal> dismissals;   // alertDismissed, in order
};

// Keeps every alert it was asked to show (main loop only).
class FakeAlerts : public AlertPresenter {
public:
    void showAlert(const AlertRequest& a) override { shown.push_back(a); }
    size_t count() const { return shown.size(); }
    std::vector<AlertRequest> shown;
};

}  // namespace kvn::test
