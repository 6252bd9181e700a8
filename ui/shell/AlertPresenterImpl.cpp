/*
 * Turns an alert request into one of two alert views, with the same texts, tag and dismissal
 * callback handed to either.
 */
#include "ui/shell/AlertPresenterImpl.h"

#include <cmath>

#include "ui/shell/TimerAlertView.h"

namespace kvn {

void AlertPresenterImpl::showAlert(const AlertRequest& a) {
    if (a.timeoutSeconds > 0) {
        auto alert = std::make_shared<TimerAlertView>(a.title, a.message, a.cancelButton, a.otherButtons);
        alert->setTag(a.tag);
        // Rounded up, so a timeout of 0.4 seconds becomes 1 and not 0.
        alert->setTimeout(int(std::ceil(a.timeoutSeconds)));
        alert->onDismiss = a.onDismiss;
        alert->show();
        return;
    }
    auto alert = std::make_shared<ui::AlertView>(a.title, a.message, a.cancelButton, a.otherButtons);
    alert->setTag(a.tag);
    alert->onDismiss = a.onDismiss;
    alert->show();
}

}  // namespace kvn
