#pragma once
// The about screen: a scrolling text about the application and, right below
// it, the support mail address as a link that opens the mail program.
// Main loop only.
#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"
#include "ui/widgets/LinkButton.h"

namespace kvn {

class InfoViewController : public ui::ViewController {
public:
    InfoViewController();

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    // Opens a message to the support address.
    void mailBtnAction();

    const std::shared_ptr<LinkButton>& urlButton() const { return urlButton_; }
    ui::TextView* textView() const;

private:
    std::shared_ptr<LinkButton> urlButton_;
};

}  // namespace kvn
