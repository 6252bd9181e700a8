/*
 * Shows the Wi-Fi-only switch, the traffic panel and the reset row, with AppCore holding the
 * values behind them. Section 0 is the switch row; section 1 has the panel as its header and the
 * reset row beneath it. updateTrafficLabels refills the labels when the panel is built, after a
 * reset and on a new-bytes notification. Without an AppCore the switch shows off, taps change no
 * setting and the labels keep their text.
 */
#include "ui/settings/NetSettingViewController.h"

#include <cinttypes>
#include <cstdio>

#include "core/AppCore.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/ImageView.h"
#include "skins/SkinImage.h"

namespace kvn {

namespace {
const ui::LabelStyle kPanelTitle = ui::LabelStyle("TrebuchetMS-Bold", 17).color(ui::Color::whiteColor());
const ui::LabelStyle kCaption = ui::LabelStyle("TrebuchetMS", 15).color(ui::Color::white(0.6));
const ui::LabelStyle kCounter = ui::LabelStyle("TrebuchetMS", 15).color(ui::Color::white(0.8)).centered();
constexpr double kPanelHeight = 100;

// This run's counts in decimal megabytes with two decimals; the counts are
// 64-bit and stay exact far beyond 4 GiB.
std::string currentTrafficText(int64_t wlan, int64_t e3g) {
    char buf[96];
    // 1234567 and 500000 bytes give "1.23 mb / 0.50 mb".
    std::snprintf(buf, sizeof buf, "%1.2f mb / %1.2f mb", double(wlan) / 1000000.0, double(e3g) / 1000000.0);
    return buf;
}

// The counts since the reset in whole megabytes, the remainder dropped.
std::string alltimeTrafficText(int64_t wlan, int64_t e3g) {
    char buf[96];
    // Integer division makes 1999999 bytes show as 1. PRId64 picks the right format for int64_t on
    // each platform.
    std::snprintf(buf, sizeof buf, "%" PRId64 " mb / %" PRId64 " mb", wlan / 1000000, e3g / 1000000);
    return buf;
}
}  // namespace

NetSettingViewController::NetSettingViewController() {
    setTitle(strings::localized("settingsNetwork"));
    // Observation starts here, before the labels exist, which is why updateTrafficLabels checks
    // for them.
    newBytes_ = ObserverToken(AppCore::kNewBytesNotification, nullptr, [this] { newTraffic(); });
}

ui::TableViewCellRef NetSettingViewController::cellForRow(ui::TableView* table, ui::IndexPath ip) {
    std::string identifier = std::to_string(table->tag());
    if (ip.section == 0) {
        if (!switchCell_) {
            switchCell_ = std::make_shared<SettingsItemCell>(nullptr, ip.row, identifier);
            switchCell_->setText(strings::localized("settingsNetworkOnlyWiFi"), ui::TextAlignment::Left);
            netSwitch_ = std::make_shared<ui::Switch>();
            netSwitch_->setFrame(ui::Rect(205, 9, netSwitch_->frame().width(), netSwitch_->frame().height()));
            netSwitch_->addAction(ui::ValueChanged, [this](ui::Control&) { netSwitchAction(); });
            switchCell_->addSubview(netSwitch_);
        }
        auto core = AppCore::existing();
        // Set on every call, not just when the cell is built, so the kept cell shows the current
        // setting.
        netSwitch_->setOn(core && !core->E3GAllowed());
        return switchCell_;
    }
    if (!resetCell_) {
        resetCell_ = std::make_shared<SettingsItemCell>(nullptr, ip.row, identifier);
        resetCell_->setText(strings::localized("settingsNetworkReset"), ui::TextAlignment::Center);
        resetCell_->setSelectionStyle(ui::CellSelectionStyle::Gray);
    }
    return resetCell_;
}

void NetSettingViewController::netSwitchAction() {
    if (auto core = AppCore::existing()) core->setE3GAllowed(!netSwitch_->isOn());
}

void NetSettingViewController::didSelectRow(ui::TableView* table, ui::IndexPath ip) {
    if (ip.section != 1) return;
    if (auto core = AppCore::existing()) core->resetTrafficCounters();
    // Read after the reset, so the panel shows the new counts without waiting for the next
    // notification.
    updateTrafficLabels();
    table->deselectRow(ip, true);
}

ui::ViewRef NetSettingViewController::viewForHeader(ui::TableView* table, int section) {
    if (section != 1) return nullptr;
    // Each request for section 1 builds a new panel, and the label members then point to its
    // labels, so later updates reach the latest one.
    trafficView_ = std::make_shared<ui::View>(ui::Rect(0, 0, table->frame().width(), kPanelHeight));
    if (ImageRef back = skinImage("black_back-for-text_2.png")) {
        auto backdrop = std::make_shared<ui::ImageView>(back);
        backdrop->setFrame(ui::Rect(0, 30, back->width(), back->height()));
        trafficView_->addSubview(backdrop);
    }
    trafficView_->add<ui::Label>(ui::Rect(20, 5, 300, 20), kPanelTitle,
                                 strings::localized("settingsNetworkTrafficLabel"));
    trafficView_->add<ui::Label>(ui::Rect(20, 40, 120, 20), kCaption, strings::localized("settingsNetworkTodayTraffic"));
    trafficView_->add<ui::Label>(ui::Rect(20, 60, 120, 20), kCaption,
                                 strings::localized("settingsNetworkAllTimeTraffic"));
    currentTrafficLabel_ = trafficView_->add<ui::Label>(ui::Rect(145, 40, 170, 20), kCounter);
    alltimeTrafficLabel_ = trafficView_->add<ui::Label>(ui::Rect(145, 60, 170, 20), kCounter);
    // The new labels have no counts yet, so they are filled before the panel is handed over.
    updateTrafficLabels();
    return trafficView_;
}

double NetSettingViewController::heightForHeader(ui::TableView*, int section) {
    // Must match the height the panel is built with; section 0 has no header view and so takes no
    // space.
    return section == 1 ? kPanelHeight : 0;
}

void NetSettingViewController::newTraffic() { updateTrafficLabels(); }

void NetSettingViewController::updateTrafficLabels() {
    if (!currentTrafficLabel_ || !alltimeTrafficLabel_) return;
    auto core = AppCore::existing();
    if (!core) return;
    currentTrafficLabel_->setText(currentTrafficText(core->traffic_wlan_current(), core->traffic_e3g_current()));
    alltimeTrafficLabel_->setText(alltimeTrafficText(core->traffic_wlan_alltime(), core->traffic_e3g_alltime()));
}

}  // namespace kvn
