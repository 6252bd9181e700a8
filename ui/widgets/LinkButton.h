#pragma once
// A link: the skin's "url.png" as a button with an underlined white text
// centred on it (the about screen's mail address, the settings footer's site,
// the station form's help page). The button has the image's size at the
// origin; the caller places it and gives it its action. Main loop only.
#include <functional>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

namespace kvn {

class LinkButton : public ui::Button {
public:
    LinkButton(const std::string& text, std::function<void()> action);

    const ui::LabelRef& label() const { return label_; }
    const ui::ViewRef& underline() const { return underline_; }

private:
    ui::LabelRef label_;
    ui::ViewRef underline_;
};

}  // namespace kvn
