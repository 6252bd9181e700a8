#pragma once
// Where a user taps a row's own buttons while it edits: the round minus or
// plus at its left, and the "Delete" button at its right (after the minus or
// a swipe). Found among the row's shown buttons, as the user sees them; the
// points are screen points for the headless host's taps.
#include <optional>

#include "platform/ui/Button.h"
#include "platform/ui/TableViewCell.h"

namespace kvn::test {

namespace detail {
inline ui::Button* rowButton(ui::TableViewCell& cell, bool deleteButton) {
    cell.layoutIfNeeded();
    if (!deleteButton && !cell.isEditing()) return nullptr;
    for (auto& v : cell.subviews()) {
        auto* b = dynamic_cast<ui::Button*>(v.get());
        if (!b || b->isHidden()) continue;
        if ((b->currentTitle() == "Delete") == deleteButton) return b;
    }
    return nullptr;
}
inline std::optional<ui::Point> centreOfButton(ui::Button* b) {
    if (!b) return std::nullopt;
    ui::Rect r = b->screenRect();
    return ui::Point{r.midX(), r.midY()};
}
}  // namespace detail

// The editing control (minus or plus); none when the row does not edit.
inline std::optional<ui::Point> editingControlPoint(ui::TableViewCell& cell) {
    return detail::centreOfButton(detail::rowButton(cell, false));
}

// The delete confirmation; none while it is not shown.
inline std::optional<ui::Point> deleteConfirmationPoint(ui::TableViewCell& cell) {
    return detail::centreOfButton(detail::rowButton(cell, true));
}

}  // namespace kvn::test
