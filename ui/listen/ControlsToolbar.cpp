/*
 * Builds a row of transport buttons that forward to one target, and swaps the middle one between
 * play and pause. Both of those call the same pausePlayAction(), so the target decides what a
 * press does.
 */
#include "ui/listen/ControlsToolbar.h"

namespace kvn {

ControlsToolbar::ControlsToolbar(ControlsToolbarTarget* target) : ui::Toolbar(ui::Rect(0, 0, 320, 48)) {
    setBarStyle(ui::BarStyle::BlackTranslucent);
    setDrawsBackground(false);
    using ui::BarButtonItem;
    using ui::BarButtonSystemItem;
    playBarBtn_ = BarButtonItem::system(BarButtonSystemItem::Play, [target] { target->pausePlayAction(); });
    pauseBarBtn_ = BarButtonItem::system(BarButtonSystemItem::Pause, [target] { target->pausePlayAction(); });
    auto previous = BarButtonItem::system(BarButtonSystemItem::Rewind, [target] { target->previousTrackAction(); });
    auto next = BarButtonItem::system(BarButtonSystemItem::FastForward, [target] { target->nextTrackAction(); });
    auto space = BarButtonItem::system(BarButtonSystemItem::FlexibleSpace, nullptr);
    // pauseBarBtn_ sits at index 3, which kPlayPauseItem must match if items are added before it.
    setItems({space, previous, space, pauseBarBtn_, space, next, space});
}

void ControlsToolbar::changePlayPauseIcon(bool playing) {
    auto items = this->items();
    const auto& wanted = playing ? pauseBarBtn_ : playBarBtn_;
    // Leaves the row untouched when the wanted button is already in place or the row is too short
    // to have the slot.
    if (items.size() <= kPlayPauseItem || items[kPlayPauseItem] == wanted) return;
    items[kPlayPauseItem] = wanted;
    setItems(items);
}

}  // namespace kvn
