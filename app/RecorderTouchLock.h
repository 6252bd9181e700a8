#pragma once
// The recorder's saving overlay in the application: from the recorder's show
// until its matching hide the key window shows the saving overlay above
// everything (the percentage as the recorder reports it) and takes no
// touches. A recording started while another is still being finished keeps
// the overlay until both are done. Main loop.
#include <memory>
#include <string>

#include "engine/RecorderHooks.h"

namespace kvn {

class SavingOverlay;

class RecorderTouchLock : public RecorderProgressHooks {
public:
    void showProgress() override;
    void updateProgress(const std::string& text) override;
    void hideProgress() override;

    // Files being finished that locked the window (shows not yet hidden).
    int shown() const { return shown_; }
    // The last percentage text ("42 %"); empty before the first update.
    const std::string& lastProgress() const { return lastProgress_; }
    // The overlay on screen; none while no file is being finished.
    const std::shared_ptr<SavingOverlay>& overlay() const { return overlay_; }

private:
    int shown_ = 0;
    std::string lastProgress_;
    std::shared_ptr<SavingOverlay> overlay_;
};

}  // namespace kvn
