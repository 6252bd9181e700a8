#include "ui/shell/TimerAlertView.h"

#include <algorithm>
#include <cstdio>

namespace kvn {

TimerAlertView::~TimerAlertView() { stopTimer(); }

std::string TimerAlertView::countdownLine(int n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " \n\n (Сообщение закроется через %d)", n);
    return buf;
}

void TimerAlertView::show() {
    original_message_ = message();
    // A count of 0 or less would show "0" and never end; one second is the
    // shortest count that still says when the alert goes.
    int n = std::max(1, timeout_);
    timeout_ = n - 1;
    setMessage(original_message_ + countdownLine(n));

    stopTimer();
    auto self = std::static_pointer_cast<TimerAlertView>(shared_from_this());
    timer_ = RunLoop::main().scheduleTimer(1.0, true, [self](Timer&) { self->timerSelector(); });

    if (delegate() != &relay_) {
        relay_.owner = this;
        relay_.target = delegate();
        setDelegate(&relay_);
    }

    // Whatever ends the alert ends the count: a button press must not be
    // followed by a second dismissal when the count runs out.
    std::weak_ptr<TimerAlertView> weak = self;
    auto previous = std::move(onDismiss);
    onDismiss = [weak, previous](int index) {
        if (auto me = weak.lock()) me->stopTimer();
        if (previous) previous(index);
    };
    ui::AlertView::show();
}

void TimerAlertView::timerSelector() {
    if (!timer_) return;
    if (!isVisible()) {   // closed some other way: nothing left to count
        stopTimer();
        return;
    }
    if (timeout_ <= 0) {
        stopTimer();
        dismiss(0, false);
        return;
    }
    int n = timeout_;
    timeout_ = n - 1;
    setMessage(original_message_ + countdownLine(n));
}

void TimerAlertView::Relay::alertViewClickedButton(ui::AlertView* a, int i) {
    owner->stopTimer();
    if (target) target->alertViewClickedButton(a, i);
}

void TimerAlertView::Relay::alertViewWillDismiss(ui::AlertView* a, int i) {
    owner->stopTimer();
    if (target) target->alertViewWillDismiss(a, i);
}

void TimerAlertView::Relay::alertViewDidDismiss(ui::AlertView* a, int i) {
    owner->stopTimer();
    if (target) target->alertViewDidDismiss(a, i);
}

void TimerAlertView::stopTimer() {
    if (timer_) {
        TimerRef t = std::move(timer_);
        timer_.reset();
        t->invalidate();
    }
}

}  // namespace kvn
