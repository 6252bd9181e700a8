/*
 * Builds a button from a skin image and lays a text label and a one-point underline on it, each
 * placed from the one before: image size, then label, then line.
 */
#include "ui/widgets/LinkButton.h"

#include "skins/SkinImage.h"

namespace kvn {

namespace {
const ui::LabelStyle kLinkText = ui::LabelStyle("TrebuchetMS-Bold", 14).color(ui::Color::whiteColor()).centered();
}

LinkButton::LinkButton(const std::string& text, std::function<void()> action) : ui::Button(ui::ButtonType::Custom) {
    ImageRef image = skinImage("url.png");
    ui::Size size = image ? ui::Size{double(image->width()), double(image->height())} : ui::Size{0, 0};
    setFrame(ui::Rect(0, 0, size.width, size.height));
    setImage(image);
    setAdjustsImageWhenHighlighted(false);
    // An empty std::function throws when called, so it is not registered.
    if (action) addAction(ui::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });

    // The text exactly as large as it is, centred on the image's centre cut to whole points.
    ui::Size textSize = gfx::text::sizeOfLine(text, kLinkText.font);
    label_ = std::make_shared<ui::Label>(ui::Rect(0, 0, textSize.width, textSize.height), kLinkText, text);
    // A 75 x 31 image gives the centre (37, 15), not (37.5, 15.5).
    label_->setCenter(ui::Point{double(int(size.width / 2)), double(int(size.height / 2))});
    addSubview(label_);
    // Read after setCenter, so the line covers the bottom point of the label's final frame.
    underline_ = std::make_shared<ui::View>(
        ui::Rect(label_->frame().x(), label_->frame().maxY() - 1, textSize.width, 1));
    underline_->setBackgroundColor(ui::Color::whiteColor());
    underline_->setUserInteractionEnabled(false);
    addSubview(underline_);
}

}  // namespace kvn
