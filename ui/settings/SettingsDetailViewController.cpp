/*
 * Gives the detail screens their common table set-up in loadView and asks for the now-playing
 * strip in viewDidAppear, so a subclass that overrides either must call this version to keep that
 * behaviour.
 */
#include "ui/settings/SettingsDetailViewController.h"

#include "ui/widgets/NowPlayingStrip.h"

namespace kvn {

SettingsDetailViewController::SettingsDetailViewController() : ui::TableViewController(ui::TableViewStyle::Grouped) {}

void SettingsDetailViewController::loadView() {
    ui::TableViewController::loadView();
    ui::TableView* table = tableView();
    table->setScrollEnabled(false);
    table->setSeparatorColor(ui::Color::gray());
    table->setBackgroundColor(ui::Color::clear());
    table->setAutoresizesFlexibleHeight(true);
}

void SettingsDetailViewController::viewDidAppear(bool animated) {
    ui::TableViewController::viewDidAppear(animated);
    showNowPlayingIfPlaying(NowPlayingStrip::AtOnce);
}

}  // namespace kvn
