#pragma once
// What the application shows while the recorder finishes an MP3 file, until
// the listening screen brings its saving overlay: the key window takes no
// touches from the recorder's show until its matching hide (a recording
// started while another is still being finished keeps the window locked
// until both are done). The percentage is only kept. Main loop.
#include <string>

#include "engine/RecorderHooks.h"

namespace kvn {

class RecorderTouchLock : public RecorderProgressHooks {
public:
    void showProgress() override;
    void updateProgress(const std::string& text) override;
    void hideProgress() override;

    // Files being finished that locked the window (shows not yet hidden).
    int shown() const { return shown_; }
    // The last percentage text ("42 %"); empty before the first update.
    const std::string& lastProgress() const { return lastProgress_; }

private:
    int shown_ = 0;
    std::string lastProgress_;
};

}  // namespace kvn
