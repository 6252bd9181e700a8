/*
 * Lets the user choose which of two station lists the display starts with. The row number is
 * itself the stored option, 0 for all stations and 1 for favorites. One check mark view serves
 * both rows: cellForRow puts it on the stored row, didSelectRow moves it on a tap, and half a
 * second later deselect brings it in front of the row's other subviews.
 */
#include "ui/settings/PlaySettingsViewController.h"

#include "core/AppCore.h"
#include "platform/foundation/Strings.h"
#include "skins/SkinImage.h"
#include "ui/settings/SettingsItemCell.h"

namespace kvn {

namespace {
const ui::LabelStyle kHeader = ui::LabelStyle("TrebuchetMS-Bold", 17).color(ui::Color::whiteColor());
constexpr double kHeaderHeight = 30;
const char* const kOptionKeys[] = {"settingsDisplayStartsWithAllStations", "settingsDisplayStartsWithFavorites"};
}  // namespace

PlaySettingsViewController::PlaySettingsViewController() {
    setTitle(strings::localized("settingsDisplay"));
    checkMarkView_ = std::make_shared<ui::ImageView>(skinImage("checkmark.png"));
    checkMarkView_->setTag(kCheckMarkTag);
    checkMarkView_->setFrame(ui::Rect(287, 17, 15, 13));
}

PlaySettingsViewController::~PlaySettingsViewController() {
    if (deselectTimer_) deselectTimer_->invalidate();
}

ui::TableViewCellRef PlaySettingsViewController::cellForRow(ui::TableView* table, ui::IndexPath ip) {
    // Each row number has its own reuse identifier, so a reused cell comes back to the same row.
    auto cell = std::dynamic_pointer_cast<SettingsItemCell>(table->dequeueReusableCell(std::to_string(ip.row)));
    if (!cell) {
        cell = std::make_shared<SettingsItemCell>(nullptr, ip.row, std::to_string(ip.row));
        cell->setSelectionStyle(ui::CellSelectionStyle::Gray);
    }
    // The mask keeps the index within the two keys; row 2 would read entry 0.
    cell->setText(strings::localized(kOptionKeys[ip.row & 1]), ui::TextAlignment::Left);
    auto core = AppCore::existing();
    // The mark is taken off only if it sits on this very cell; otherwise it may belong to the
    // other row and must stay there.
    if (core && core->loadOption() == ip.row)
        cell->addSubview(checkMarkView_);
    else if (checkMarkView_->superview() == cell.get())
        checkMarkView_->removeFromSuperview();
    return cell;
}

void PlaySettingsViewController::didSelectRow(ui::TableView* table, ui::IndexPath ip) {
    if (ip.section != 0) return;
    if (auto core = AppCore::existing()) core->setLoadOption(ip.row);
    if (auto cell = table->cellForRow(ip)) cell->addSubview(checkMarkView_);
    table->deselectRow(ip, true);
    // A second tap within half a second cancels the first timer, so the mark is raised once,
    // counted from the last tap.
    if (deselectTimer_) deselectTimer_->invalidate();
    std::weak_ptr<ui::ViewController> self = weak_from_this();
    deselectTimer_ = RunLoop::main().scheduleTimer(0.5, false, [self](Timer&) {
        if (auto screen = std::static_pointer_cast<PlaySettingsViewController>(self.lock())) screen->deselect();
    });
}

void PlaySettingsViewController::deselect() {
    if (ui::View* row = checkMarkView_->superview()) row->bringSubviewToFront(checkMarkView_.get());
}

ui::ViewRef PlaySettingsViewController::viewForHeader(ui::TableView* table, int section) {
    if (section != 0) return nullptr;
    // The leading spaces indent the caption, since the label starts at the table's left edge.
    labelHeader_ = std::make_shared<ui::Label>(ui::Rect(0, 0, table->frame().width(), kHeaderHeight), kHeader,
                                               "    " + strings::localized("settingsDisplayStartsWith"));
    return labelHeader_;
}

double PlaySettingsViewController::heightForHeader(ui::TableView*, int section) {
    return section == 0 ? kHeaderHeight : 0;
}

}  // namespace kvn
