/*
 * Counts nested shows: the first disables touches and creates the overlay, the hide that brings
 * the count back to 0 undoes both.
 */
#include "app/RecorderTouchLock.h"

#include "platform/ui/Application.h"
#include "ui/shell/SavingOverlay.h"

namespace kvn {

void RecorderTouchLock::showProgress() {
    auto& app = ui::Application::shared();
    if (shown_++ == 0) {
        app.setKeyWindowTouchesEnabled(false);
        overlay_ = std::make_shared<SavingOverlay>();
    }
    // A nested show reuses the overlay, so the earlier file's percentage is blanked here.
    lastProgress_.clear();
    overlay_->updateProgress("");
    overlay_->showIn(app.keyWindow());
}

void RecorderTouchLock::updateProgress(const std::string& text) {
    lastProgress_ = text;
    if (overlay_) overlay_->updateProgress(text);
}

void RecorderTouchLock::hideProgress() {
    if (shown_ == 0) return;   // a hide without its show (hooks registered meanwhile)
    // After two shows, the first hide leaves 1 and the window stays locked.
    if (--shown_ == 0) {
        if (overlay_) overlay_->hide();
        overlay_.reset();
        ui::Application::shared().setKeyWindowTouchesEnabled(true);
    }
}

}  // namespace kvn
