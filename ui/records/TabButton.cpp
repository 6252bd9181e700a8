/*
 * Builds the handle from stacked pictures and a caption and switches between its two looks by
 * fading and shifting them. The constructor works out how far the handle moves, setToggleState
 * applies that move and records the new state, and touchesEnded flips the state before it runs the
 * stored action, so the action already sees the new state.
 */
#include "ui/records/TabButton.h"

#include "platform/ui/Animation.h"
#include "skins/SkinImage.h"

namespace kvn {

namespace {
const ui::LabelStyle kCaption = ui::LabelStyle("TrebuchetMS-Bold", 12).color(TabButton::defaultColorValue());

ui::ImageViewRef imageViewAt(const ImageRef& img, double x, double y) {
    auto v = std::make_shared<ui::ImageView>(img ? ui::Rect(x, y, img->width(), img->height()) : ui::Rect(x, y, 0, 0));
    v->setImage(img);
    return v;
}
}  // namespace

TabButton::TabButton(const ImageRef& image, const ImageRef& activeImage, std::optional<std::string> text,
                     std::optional<std::string> activeText, const ImageRef& textImage)
    : ui::ImageView(ui::Rect(0, 0, image ? image->width() : 0, image ? image->height() : 0)),
      textImage_(textImage),
      text_(std::move(text)),
      activeText_(std::move(activeText)) {
    const double normalHeight = image ? image->height() : 0;
    const double activeHeight = activeImage ? activeImage->height() : 0;
    // The 2 makes the raise that much smaller than the difference in height: pictures 50 and 40
    // high give 8. A missing picture counts as 0.
    heightDiff_ = int(activeHeight - normalHeight - 2);
    setUserInteractionEnabled(true);

    normalView_ = imageViewAt(image, 0, 0);
    activeView_ = imageViewAt(activeImage, 0, 0);
    icoRecNormal_ = imageViewAt(skinImage("vkl_icorec-red.png"), 25, 12);
    activeView_->setAlpha(0);
    // Both pictures start at the same corner, so alpha alone decides which one shows.
    addSubview(activeView_);
    addSubview(normalView_);
    addSubview(icoRecNormal_);
    if (textImage_) addSubview(imageViewAt(textImage_, 0, 0));
    if (text_) {
        buttonLabel_ = std::make_shared<ui::Label>(ui::Rect(40, 9, 60, 15), kCaption, *text_);
        addSubview(buttonLabel_);
    }
}

void TabButton::addTarget(Action action, std::shared_ptr<void> object) {
    action_ = std::move(action);
    object_ = std::move(object);
}

void TabButton::setToggleState(bool on) {
    ui::Rect f = frame();
    if (on) {
        // The move is relative to the current frame, so calls must alternate between on and off;
        // the same value twice in a row would shift the handle twice.
        f.origin.y -= heightDiff_;
        setFrame(f);
        normalView_->setAlpha(0);
        activeView_->setAlpha(1.0);
        if (activeText_ && buttonLabel_) buttonLabel_->setText(*activeText_);
    } else {
        f.origin.y += heightDiff_;
        ui::Animation::begin("TabButtonToggle");
        ui::Animation::setDuration(0.5);
        setFrame(f);
        activeView_->setAlpha(0);
        normalView_->setAlpha(1.0);
        ui::Animation::commit();
        if (activeText_ && buttonLabel_ && text_) buttonLabel_->setText(*text_);
    }
    checked_ = on;
}

void TabButton::touchesEnded(const ui::Touch&) {
    setToggleState(!checked_);
    if (action_) {
        // The action may drop the last reference to this handle.
        auto keep = shared_from_this();
        // A copy runs, so an action that calls addTarget does not replace the function being
        // executed.
        Action a = action_;
        a(object_);
    }
}

}  // namespace kvn
