#pragma once
// The row of all three settings screens: black, with an optional icon and
// disclosure arrow (menu rows), and one label in the settings look.
// Main loop only.
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "ui/settings/SettingsItem.h"

namespace kvn {

class SettingsItemCell : public ui::TableViewCell {
public:
    // initWithItem:position:reuseIdentifier: (the position does not change the cell).
    // With no item the caller sets the text.
    SettingsItemCell(SettingsItemRef item, int position, const std::string& reuseIdentifier);

    // Replaces the row's label.
    void setText(const std::string& text, ui::TextAlignment textAlignment);

    const SettingsItemRef& item() const { return item_; }
    const std::shared_ptr<ui::ImageView>& iconView() const { return iconView_; }
    const ui::LabelRef& label() const { return label_; }
    const std::shared_ptr<ui::ImageView>& arrowView() const { return arrowView_; }

private:
    SettingsItemRef item_;
    std::shared_ptr<ui::ImageView> iconView_;
    ui::LabelRef label_;
    std::shared_ptr<ui::ImageView> arrowView_;
};

}  // namespace kvn
