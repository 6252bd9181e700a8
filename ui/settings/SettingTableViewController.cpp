/*
 * Builds the settings menu once, in the constructor, as sections of items, and answers the table
 * from that one vector: row counts, cells and taps all index settingsSections_ by section and row.
 * A tap pushes the item's ready-made screen onto the navigation stack, but the web management
 * screen first has to pass a check of the connection. The footer with the two links hangs under
 * section 1, so its view and its height are both keyed to that index.
 */
#include "ui/settings/SettingTableViewController.h"

#include "core/AppCore.h"
#include "core/UiHooks.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "skins/SkinImage.h"
#include "ui/settings/InfoViewController.h"
#include "ui/widgets/LinkButton.h"
#include "ui/settings/NetSettingViewController.h"
#include "ui/settings/PlaySettingsViewController.h"
#include "ui/settings/SettingsItemCell.h"
#include "ui/settings/SkinPickerViewController.h"
#include "web/WebManagementController.h"
#include "ui/widgets/NowPlayingStrip.h"

namespace kvn {

namespace {
// Used for the footer view's frame and for the height reported to the table, so the two agree.
constexpr double kFooterHeight = 100;

// The title is looked up here, once; the resulting text is the item's name, not the key.
SettingsItemRef item(const char* titleKey, const char* icon, ui::ViewControllerRef screen) {
    return std::make_shared<SettingsItem>(strings::localized(titleKey), skinImage(icon), std::move(screen));
}
}  // namespace

SettingTableViewController::SettingTableViewController() : ui::TableViewController(ui::TableViewStyle::Grouped) {
    setTitle(strings::localized("settingsTableHeader"));
    navigationItem()->setTitle(title());
    tabBarItem().setImage(skinImage("ico_settings.png"));
    initMainSettingsMenu();
}

void SettingTableViewController::initMainSettingsMenu() {
    // The flags as the server gave them now; the menu does not follow later changes.
    auto core = AppCore::existing();
    // With no core the flags come from a default-constructed AvailableFeatures, so the menu can
    // still be built.
    AvailableFeatures features = core ? core->features() : AvailableFeatures{};

    std::vector<SettingsItemRef> general;
    general.push_back(item("settingsNetwork", "ico_set_net.png", std::make_shared<NetSettingViewController>()));
    general.push_back(item("settingsDisplay", "ico_set_play.png", std::make_shared<PlaySettingsViewController>()));
    if (features.skins)
        general.push_back(
            item("settingsDisplayStyleLabel", "ico_set_vis.png", std::make_shared<SkinPickerViewController>()));
    if (features.webManagement)
        general.push_back(
            item("settingsWebManagement", "ico_set_web-m.png", std::make_shared<WebManagementController>()));
    std::vector<SettingsItemRef> about{item("settingsAbout", "ico_set_about.png", std::make_shared<InfoViewController>())};
    // The order matters: the footer methods expect the about section at index 1. The general
    // section is never empty, since its first two items do not depend on a flag.
    settingsSections_ = {std::move(general), std::move(about)};
}

void SettingTableViewController::loadView() {
    ui::TableViewController::loadView();
    ui::TableView* table = tableView();
    table->setFrame(ui::Rect(0, 0, 320, 368));
    table->setSeparatorColor(ui::Color::gray());
    table->setBackgroundColor(ui::Color::clear());
    table->setAutoresizesFlexibleHeight(true);
    table->setScrollEnabled(true);
}

void SettingTableViewController::viewDidAppear(bool animated) {
    ui::TableViewController::viewDidAppear(animated);
    showNowPlayingIfPlaying(NowPlayingStrip::Posted);
}

int SettingTableViewController::numberOfSections(ui::TableView*) { return int(settingsSections_.size()); }

int SettingTableViewController::numberOfRows(ui::TableView*, int section) {
    // A section out of range counts as empty here, whereas cellForRow and didSelectRow use at()
    // and would throw.
    return section >= 0 && section < int(settingsSections_.size()) ? int(settingsSections_[section].size()) : 0;
}

ui::TableViewCellRef SettingTableViewController::cellForRow(ui::TableView* table, ui::IndexPath ip) {
    const SettingsItemRef& entry = settingsSections_.at(ip.section).at(ip.row);
    // The title is the reuse identifier, so a recycled cell already shows this entry's icon and
    // text and is not filled again. Two items with the same title would therefore share cells.
    if (auto cell = table->dequeueReusableCell(entry->name())) return cell;
    return std::make_shared<SettingsItemCell>(entry, ip.row, entry->name());
}

void SettingTableViewController::didSelectRow(ui::TableView* table, ui::IndexPath ip) {
    // Done before the connection check, so the highlight also goes when the alert path returns
    // early.
    table->deselectRow(ip, true);
    const ui::ViewControllerRef& screen = settingsSections_.at(ip.section).at(ip.row)->viewController();
    // The item is known by its screen's type, not its row, because the flags shift the rows: web
    // management is row 3 with skins on and row 2 without.
    if (std::dynamic_pointer_cast<WebManagementController>(screen)) {
        auto core = AppCore::existing();
        // Having no core counts as not being on Wi-Fi, so the alert appears then too.
        if (!core || core->updateConnectionStatus() != ConnectionStatusWiFi) {
            // The site is for a computer on the same wireless network.
            auto alert = std::make_shared<ui::AlertView>(strings::localized("alertHeader"),
                                                         strings::localized("alertWebManagement"), "OK");
            alert->show();
            return;
        }
    }
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

ui::ViewRef SettingTableViewController::viewForFooter(ui::TableView*, int section) {
    if (section != 1) return nullptr;
    tableFooter_ = std::make_shared<ui::View>(ui::Rect(0, 0, 320, kFooterHeight));

    auto site = std::make_shared<LinkButton>(strings::localized("siteKalvetrin"), [this] { kalvetrinBtnAction(); });
    // Centred by the width the button has after construction: a width of 100 gives x = (320 - 100)
    // * 0.5 = 110.
    site->setFrame(ui::Rect((320 - site->frame().width()) * 0.5, 10, site->frame().width(), site->frame().height()));
    tableFooter_->addSubview(site);

    ImageRef logoImage = skinImage("quornel.png");
    // Without the image the button gets zero size at x 160 instead of a null image being read.
    ui::Size logoSize = logoImage ? ui::Size{double(logoImage->width()), double(logoImage->height())} : ui::Size{0, 0};
    auto logo = std::make_shared<ui::Button>(ui::ButtonType::Custom,
                                             ui::Rect((320 - logoSize.width) * 0.5, 55, logoSize.width, logoSize.height));
    logo->setImage(logoImage);
    logo->addAction(ui::TouchUpInside, [this](ui::Control&) { quornelLogoBtnAction(); });
    tableFooter_->addSubview(logo);
    return tableFooter_;
}

double SettingTableViewController::heightForFooter(ui::TableView*, int section) {
    return section == 1 ? kFooterHeight : 0;
}

void SettingTableViewController::kalvetrinBtnAction() {
    // The same localised string is the link's caption, so it has to stay without the scheme, which
    // is added here.
    ui::Application::shared().openURL("http://" + strings::localized("siteKalvetrin"));
}

void SettingTableViewController::quornelLogoBtnAction() {
    ui::Application::shared().openURL("http://" + strings::localized("siteQuornel"));
}

}  // namespace kvn
