#include "app/RecorderTouchLock.h"

#include "platform/ui/Application.h"

namespace kvn {

void RecorderTouchLock::showProgress() {
    if (shown_++ == 0) ui::Application::shared().setKeyWindowTouchesEnabled(false);
    lastProgress_.clear();
}

void RecorderTouchLock::updateProgress(const std::string& text) { lastProgress_ = text; }

void RecorderTouchLock::hideProgress() {
    if (shown_ == 0) return;   // a hide without its show (hooks registered meanwhile)
    if (--shown_ == 0) ui::Application::shared().setKeyWindowTouchesEnabled(true);
}

}  // namespace kvn
