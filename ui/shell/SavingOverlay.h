#pragma once
// The saving overlay the recorder shows while an MP3 recording is being
// finished: the whole screen dimmed (black, alpha 0.7) with
// "savingRecordMessage" in the middle and the percentage below it. It lies
// above everything in the window it is shown on and takes every touch, so
// nothing on screen can be used until it is hidden. Main loop only.
#include <memory>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace kvn {

class SavingOverlay : public ui::View {
public:
    SavingOverlay();

    // Adds the overlay to the window, above everything.
    void showIn(ui::View* window);
    void updateProgress(const std::string& text) { progressLabel_->setText(text); }
    void hide() { removeFromSuperview(); }

    const ui::LabelRef& messageLabel() const { return messageLabel_; }
    const ui::LabelRef& progressLabel() const { return progressLabel_; }

    // Every touch ends here.
    ui::View* hitTest(ui::Point p) override;
    void touchesBegan(const ui::Touch&) override {}
    void touchesMoved(const ui::Touch&) override {}
    void touchesEnded(const ui::Touch&) override {}
    void touchesCancelled(const ui::Touch&) override {}
    bool shouldBeginPan(const ui::Touch&, ui::Point) override { return true; }

private:
    ui::LabelRef messageLabel_;
    ui::LabelRef progressLabel_;
};

}  // namespace kvn
