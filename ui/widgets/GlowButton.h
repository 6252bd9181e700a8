#pragma once
// Image buttons whose pressed state is a glow image laid over (GlowButton:
// under) the picture and faded out over 0.3 s when the touch ends.
// Main loop only.
//
// GlowButton: a picture with an optional active picture, an optional text
// line that turns selectedColor while active (and may change its text in
// toggle mode), an optional fixed text picture, and a toggle mode in which
// it stays on until touched again. After every touch it calls its action
// with its object.
//
// FavoriteButton: the station bar's favourite toggle; a picture with the
// skin's glow sized around it; calls its action after a touch. The bar
// changes the picture itself (image()->setImage).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace kvn {

class GlowButton : public ui::ImageView {
public:
    using Action = std::function<void(const std::shared_ptr<void>& object)>;

    // initWithImage:activeImage:text:activeText:textImage:glowImage:toggle:
    GlowButton(const ImageRef& image, const ImageRef& activeImage, std::optional<std::string> text,
               std::optional<std::string> activeText, const ImageRef& textImage, const ImageRef& glowImage,
               bool toggle);

    // addTarget:selector:object: — the action stands for target and
    // selector; the object is kept and passed to it.
    void addTarget(Action action, std::shared_ptr<void> object = nullptr);
    bool hasTarget() const { return static_cast<bool>(action_); }
    const std::shared_ptr<void>& object() const { return object_; }
    void setObject(std::shared_ptr<void> o) { object_ = std::move(o); }

    bool checked() const { return checked_; }
    void setChecked(bool c) { checked_ = c; }
    bool toggle() const { return toggle_; }
    // Shows the button on or off without a touch (animated when turning off).
    void setToggleState(bool on);

    void touchesBegan(const ui::Touch& t) override;
    void touchesEnded(const ui::Touch& t) override;
    void touchesCancelled(const ui::Touch& t) override;

    static ui::Color defaultColorValue() { return ui::Color::whiteColor(); }
    static ui::Color selectedColorValue() { return {1.0, 0.88, 0.714, 1.0}; }

    const ui::ImageViewRef& iconView() const { return iconView_; }
    const ui::ImageViewRef& glowView() const { return glowView_; }
    const ui::LabelRef& buttonLabel() const { return buttonLabel_; }

private:
    // The look at rest (normal picture, no glow, defaultColor, text).
    void showRest(bool animated, bool restoreText);

    ui::ImageViewRef iconView_;
    ui::ImageViewRef glowView_;
    ImageRef textImage_;
    ImageRef defaultImage_;
    ImageRef activeImage_;
    ImageRef glowImage_;
    ui::Color defaultColor_ = defaultColorValue();
    ui::Color selectedColor_ = selectedColorValue();
    ui::LabelRef buttonLabel_;
    std::optional<std::string> text_;
    std::optional<std::string> activeText_;
    bool toggle_ = false;
    bool checked_ = false;
    Action action_;
    std::shared_ptr<void> object_;
};

class FavoriteButton : public ui::View {
public:
    // initWithImage: with the current skin's "glow.png".
    explicit FavoriteButton(const ImageRef& image);
    // The same with a given glow image (none: no glow, sized to the picture).
    FavoriteButton(const ImageRef& image, const ImageRef& glowImage);

    // addTarget:action:
    void addTarget(std::function<void()> action) { action_ = std::move(action); }

    const ui::ImageViewRef& image() const { return image_; }
    const ui::ImageViewRef& view() const { return view_; }

    void touchesBegan(const ui::Touch& t) override;
    void touchesEnded(const ui::Touch& t) override;
    void touchesCancelled(const ui::Touch& t) override;

    // The sizing rule: the button's size and the glow's drawn size for a
    // picture of pw x ph and a glow image of gw x gh (0 x 0: none).
    struct Sizes {
        int width = 0, height = 0;
        int glowWidth = 0, glowHeight = 0;
    };
    static Sizes sizesFor(double pw, double ph, double gw, double gh);

private:
    ui::ImageViewRef image_;
    std::function<void()> action_;
    ui::ImageViewRef view_;
};

}  // namespace kvn
