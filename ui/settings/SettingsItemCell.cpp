/*
 * Lays out one settings row from an item, as icon, label and arrow, or leaves a bare cell whose
 * text the caller supplies through setText.
 */
#include "ui/settings/SettingsItemCell.h"

#include "skins/SkinImage.h"

namespace kvn {

namespace {
const ui::LabelStyle kRowText = ui::LabelStyle("TrebuchetMS-Bold", 17).color(ui::Color::whiteColor());
}

SettingsItemCell::SettingsItemCell(SettingsItemRef item, int /*position*/, const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier), item_(std::move(item)) {
    setSelectionStyle(ui::CellSelectionStyle::None);
    setBackgroundColor(ui::Color::black());
    // A row without an item stops here and keeps selection style None; a menu row goes on to Gray
    // at the end.
    if (!item_) return;
    iconView_ = std::make_shared<ui::ImageView>(item_->icon());
    iconView_->setFrame(ui::Rect(20, 8, 29, 29));
    addSubview(iconView_);
    setText(item_->name(), ui::TextAlignment::Left);
    arrowView_ = std::make_shared<ui::ImageView>(skinImage("arrow.png"));
    arrowView_->setFrame(ui::Rect(292, 17, 8, 13));
    addSubview(arrowView_);
    setSelectionStyle(ui::CellSelectionStyle::Gray);
}

void SettingsItemCell::setText(const std::string& text, ui::TextAlignment textAlignment) {
    if (label_) label_->removeFromSuperview();
    // The icon must be made before setText runs, because its presence moves the label from x 20 to
    // x 60.
    ui::Rect frame = iconView_ ? ui::Rect(60, 10, 250, 25) : ui::Rect(20, 10, 280, 25);
    label_ = std::make_shared<ui::Label>(frame, kRowText.align(textAlignment), text);
    addSubview(label_);
}

}  // namespace kvn
