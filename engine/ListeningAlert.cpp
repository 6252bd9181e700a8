/*
 * Builds the engines' error alert and passes its dismissal to the listening screen, looked up at
 * that moment; if none exists, the dismissal goes nowhere.
 */
#include "engine/ListeningAlert.h"

#include "core/UiHooks.h"
#include "platform/foundation/Strings.h"

namespace kvn {

void showListeningAlert(const std::string& message, int tag) {
    AlertRequest a;
    a.title = strings::localized("alertHeader");
    a.message = message;
    a.cancelButton = "OK";
    a.tag = tag;
    a.onDismiss = [tag](int index) {
        if (auto ls = hooks::listeningScreen()) ls->alertDismissed(tag, index);
    };
    hooks::showAlert(std::move(a));
}

}  // namespace kvn
