#pragma once
// One row of the settings menu: its localised title (also the row's reuse
// identifier), its icon and the screen it opens. The screen is made once,
// with the menu, so every visit of the row shows the same screen.
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/ViewController.h"

namespace kvn {

class SettingsItem {
public:
    SettingsItem() = default;
    SettingsItem(std::string name, ImageRef icon, ui::ViewControllerRef viewController)
        : name_(std::move(name)), icon_(std::move(icon)), viewController_(std::move(viewController)) {}

    const std::string& name() const { return name_; }
    void setName(const std::string& n) { name_ = n; }
    const ImageRef& icon() const { return icon_; }
    void setIcon(const ImageRef& i) { icon_ = i; }
    const ui::ViewControllerRef& viewController() const { return viewController_; }
    void setViewController(const ui::ViewControllerRef& vc) { viewController_ = vc; }

private:
    std::string name_;
    ImageRef icon_;
    ui::ViewControllerRef viewController_;
};

using SettingsItemRef = std::shared_ptr<SettingsItem>;

}  // namespace kvn
