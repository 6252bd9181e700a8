/*
 * Sets the settings screen's title and tab image through the base class.
 */
#include "ui/SettingTableViewController.h"

namespace kvn {

SettingTableViewController::SettingTableViewController() { setTitleKeyAndTabImage("settingsTableHeader", "ico_settings.png"); }

}  // namespace kvn
