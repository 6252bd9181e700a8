#pragma once
// An alert that counts down the seconds it has left under its message and
// then closes itself as if its first button (index 0) had been pressed. The
// core's cellular warning uses it with 5 seconds. Main loop only.
//
// The countdown is a repeating 1.0 s timer on the main loop; the timer keeps
// the alert alive until it is invalidated, so the alert finishes its count
// even when its creator lets go of it. Any dismissal (a button press, the
// count running out, dismissal by code) stops the timer, so the delegate
// hears of exactly one dismissal.
#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"

namespace kvn {

class TimerAlertView : public ui::AlertView {
public:
    using ui::AlertView::AlertView;
    ~TimerAlertView() override;

    // Seconds still to show; set before show. Values below 1 count as 1.
    int timeout() const { return timeout_; }
    void setTimeout(int seconds) { timeout_ = seconds; }
    const std::string& original_message() const { return original_message_; }
    void setOriginal_message(const std::string& m) { original_message_ = m; }

    // Starts the countdown and shows the alert.
    void show();
    // One countdown step (the timer's action).
    void timerSelector();
    bool isCounting() const { return timer_ != nullptr; }

    // The countdown line for n seconds (a fixed text, not localised).
    static std::string countdownLine(int n);

private:
    void stopTimer();

    // Stands between the alert and its creator's delegate: the count stops
    // as soon as the alert starts to go, then every call is passed on.
    struct Relay : ui::AlertViewDelegate {
        TimerAlertView* owner = nullptr;
        ui::AlertViewDelegate* target = nullptr;
        void alertViewClickedButton(ui::AlertView* a, int i) override;
        void alertViewWillDismiss(ui::AlertView* a, int i) override;
        void alertViewDidDismiss(ui::AlertView* a, int i) override;
    };
    Relay relay_;

    int timeout_ = 0;
    std::string original_message_;
    TimerRef timer_;   // main loop only
};

}  // namespace kvn
