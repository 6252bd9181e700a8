#pragma once
// What the fixed settings screens opened from the settings menu share: a
// grouped table that does not scroll, grey separators over the window's
// backdrop, and the now-playing strip shown again when they appear.
// Main loop only.
#include "platform/ui/TableViewController.h"

namespace kvn {

class SettingsDetailViewController : public ui::TableViewController {
public:
    SettingsDetailViewController();

    void loadView() override;
    void viewDidAppear(bool animated) override;
};

}  // namespace kvn
