#pragma once
// The handle of a slide-up tab: an inactive and an active picture, the record
// mark, an optional text picture and a caption. A touch that ends on it flips
// its look (active: raised by heightDiff, the active picture) and then calls
// its action with its object. Main loop only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace kvn {

class TabButton : public ui::ImageView {
public:
    using Action = std::function<void(const std::shared_ptr<void>& object)>;

    // initWithImage:activeImage:text:activeText:textImage:
    TabButton(const ImageRef& image, const ImageRef& activeImage, std::optional<std::string> text,
              std::optional<std::string> activeText, const ImageRef& textImage);

    // addTarget:selector:object: — the action stands for target and selector.
    void addTarget(Action action, std::shared_ptr<void> object = nullptr);
    const std::shared_ptr<void>& object() const { return object_; }
    void setObject(std::shared_ptr<void> o) { object_ = std::move(o); }

    bool checked() const { return checked_; }
    void setChecked(bool c) { checked_ = c; }
    // The active look at once (raised), or the inactive look over 0.5 s.
    void setToggleState(bool on);
    int heightDiff() const { return heightDiff_; }

    // Only the end of a touch acts; its start and cancellation do nothing.
    void touchesBegan(const ui::Touch&) override {}
    void touchesEnded(const ui::Touch& t) override;
    void touchesCancelled(const ui::Touch&) override {}

    static ui::Color defaultColorValue() { return ui::Color::white(0.788, 1.0); }

    const ui::ImageViewRef& normalView() const { return normalView_; }
    const ui::ImageViewRef& activeView() const { return activeView_; }
    const ui::ImageViewRef& icoRecNormal() const { return icoRecNormal_; }
    const ui::LabelRef& buttonLabel() const { return buttonLabel_; }

private:
    ui::ImageViewRef normalView_;
    ui::ImageViewRef activeView_;
    ui::ImageViewRef icoRecNormal_;
    ImageRef textImage_;
    ui::Color defaultColor_ = defaultColorValue();
    ui::LabelRef buttonLabel_;
    std::optional<std::string> text_;
    std::optional<std::string> activeText_;
    bool checked_ = false;
    Action action_;
    std::shared_ptr<void> object_;
    int heightDiff_ = 0;
};

}  // namespace kvn
