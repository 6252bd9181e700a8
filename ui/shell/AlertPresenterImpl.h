#pragma once
// Shows the alerts the core and the engine ask for: a plain alert, or the
// self-closing TimerAlertView when the request has a timeout. Main loop only.
#include "core/UiHooks.h"

namespace kvn {

class AlertPresenterImpl : public AlertPresenter {
public:
    void showAlert(const AlertRequest& alert) override;
};

}  // namespace kvn
