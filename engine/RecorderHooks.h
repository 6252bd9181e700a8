#pragma once
// The saving overlay the recorder shows while an MP3 recording is finished:
// a full-screen dimmed view with "savingRecordMessage" and a percentage
// label ("%d %%", ending with "100 %"). app/ registers the application's
// implementation at start-up (app/RecorderTouchLock: the key window takes no
// touches while a file is finished, until a screen draws the overlay itself);
// without one the recorder shows nothing.
//
// Every call is posted to the main loop in order (show, updates, hide) and
// never waited for, so a recorder thread never blocks on the main loop.
#include <memory>
#include <string>

namespace kvn {

class RecorderProgressHooks {
public:
    virtual ~RecorderProgressHooks() = default;
    // Main loop. Shows the overlay above everything; the window takes no
    // touches until hideProgress.
    virtual void showProgress() = 0;
    // Main loop. The percentage label's text ("42 %").
    virtual void updateProgress(const std::string& text) = 0;
    // Main loop. Removes the overlay.
    virtual void hideProgress() = 0;
};

namespace hooks {
// Registration (app/ at start-up, tests with fakes). Thread-safe.
void setRecorderProgress(std::shared_ptr<RecorderProgressHooks> h);
std::shared_ptr<RecorderProgressHooks> recorderProgress();
}  // namespace hooks

}  // namespace kvn
