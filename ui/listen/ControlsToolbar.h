#pragma once
// The row of previous, play/pause and next buttons inside the listening
// screen's control-bar image. It draws no background of its own, so the
// image behind it shows through. Main loop only.
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"

namespace kvn {

// What the buttons call (the listening screen).
class ControlsToolbarTarget {
public:
    virtual ~ControlsToolbarTarget() = default;
    virtual void pausePlayAction() = 0;
    virtual void previousTrackAction() = 0;
    virtual void nextTrackAction() = 0;
};

class ControlsToolbar : public ui::Toolbar {
public:
    // The play/pause slot among the items.
    static constexpr size_t kPlayPauseItem = 3;

    // initWithTarget: — the target must outlive the toolbar.
    explicit ControlsToolbar(ControlsToolbarTarget* target);

    // The pause button while playing, the play button otherwise.
    void changePlayPauseIcon(bool playing);

    const ui::BarButtonItemRef& playBarBtn() const { return playBarBtn_; }
    void setPlayBarBtn(ui::BarButtonItemRef b) { playBarBtn_ = std::move(b); }
    const ui::BarButtonItemRef& pauseBarBtn() const { return pauseBarBtn_; }
    void setPauseBarBtn(ui::BarButtonItemRef b) { pauseBarBtn_ = std::move(b); }

private:
    ui::BarButtonItemRef playBarBtn_;
    ui::BarButtonItemRef pauseBarBtn_;
};

}  // namespace kvn
