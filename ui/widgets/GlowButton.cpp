/*
 * Builds two touch-driven image buttons from stacked subviews and switches their looks by changing
 * alpha, picture and text colour. The start of a touch turns the pressed look on at once; its end
 * fades it out over 0.3 s, or flips a toggle, and then runs the stored action. A cancelled touch
 * goes back with neither animation nor action. The favourite button's sizes come from a pure
 * calculation, done before its glow is drawn.
 */
#include "ui/widgets/GlowButton.h"

#include <cmath>

#include "platform/graphics/Context.h"
#include "platform/ui/Animation.h"
#include "skins/SkinImage.h"

namespace kvn {

namespace {
const char* kTouchesEndedAnimation = "FavoritesButtonTouchesEnded";

ui::Point centreOf(const ui::View& v) { return {v.frame().size.width / 2, v.frame().size.height / 2}; }

// A missing image gives an empty view rather than null, so the touch handlers can use the view
// unchecked.
ui::ImageViewRef centredImageView(const ImageRef& img, ui::Point c) {
    auto v = std::make_shared<ui::ImageView>(img ? ui::Rect(0, 0, img->width(), img->height()) : ui::Rect());
    v->setImage(img);
    v->setCenter(c);
    return v;
}
}  // namespace

// ---- GlowButton -------------------------------------------------------------

GlowButton::GlowButton(const ImageRef& image, const ImageRef& activeImage, std::optional<std::string> text,
                       std::optional<std::string> activeText, const ImageRef& textImage, const ImageRef& glowImage,
                       bool toggle)
    : ui::ImageView(ui::Rect(0, 0, image ? image->width() : 0, image ? image->height() : 0)),
      textImage_(textImage),
      defaultImage_(image),
      activeImage_(activeImage),
      glowImage_(glowImage),
      text_(std::move(text)),
      activeText_(std::move(activeText)),
      toggle_(toggle) {
    setUserInteractionEnabled(true);
    const ui::Point c = centreOf(*this);

    // Under everything else.
    glowView_ = centredImageView(glowImage_, c);
    glowView_->setAlpha(0);
    addSubview(glowView_);

    iconView_ = centredImageView(defaultImage_, c);
    addSubview(iconView_);

    // Left at the origin in its own size, not centred; being added after the icon, it lies over
    // it.
    if (textImage_) {
        auto tv = std::make_shared<ui::ImageView>(ui::Rect(0, 0, textImage_->width(), textImage_->height()));
        tv->setImage(textImage_);
        addSubview(tv);
    }
    if (text_) {
        buttonLabel_ = std::make_shared<ui::Label>(ui::Rect(0, 0, frame().size.width, 25));
        buttonLabel_->setCenter(c);
        buttonLabel_->setTextAlignment(ui::TextAlignment::Center);
        buttonLabel_->setBackgroundColor(ui::Color::clear());
        buttonLabel_->setFont(gfx::Font::named("TrebuchetMS-Bold", 11));
        buttonLabel_->setTextColor(defaultColor_);
        buttonLabel_->setText(*text_);
        addSubview(buttonLabel_);
    }
}

void GlowButton::addTarget(Action action, std::shared_ptr<void> object) {
    action_ = std::move(action);
    object_ = std::move(object);
}

// One lambda serves both paths, so they end in the same look. Only setToggleState puts up the
// active text, so only turning off through it asks for restoreText.
void GlowButton::showRest(bool animated, bool restoreText) {
    auto apply = [&] {
        glowView_->setAlpha(0);
        if (activeImage_) iconView_->setImage(defaultImage_);
        if (buttonLabel_) {
            buttonLabel_->setTextColor(defaultColor_);
            if (restoreText && activeText_ && text_) buttonLabel_->setText(*text_);
        }
    };
    if (!animated) {
        apply();
        return;
    }
    ui::Animation::begin(kTouchesEndedAnimation);
    ui::Animation::setDuration(0.3);
    apply();
    ui::Animation::commit();
}

// Changes the look and checked_ but does not run the action; touchesEnded does that after this
// call, so the action already reads the new checked().
void GlowButton::setToggleState(bool on) {
    if (!on) {
        showRest(true, true);
    } else {
        glowView_->setAlpha(1.0);
        if (activeImage_) iconView_->setImage(activeImage_);
        if (buttonLabel_) {
            buttonLabel_->setTextColor(selectedColor_);
            if (activeText_) buttonLabel_->setText(*activeText_);
        }
    }
    checked_ = on;
}

// The text stays as it is during the touch, so a cancelled one has only glow, picture and colour
// to undo.
void GlowButton::touchesBegan(const ui::Touch&) {
    glowView_->setAlpha(1.0);
    if (activeImage_) iconView_->setImage(activeImage_);
    if (buttonLabel_) buttonLabel_->setTextColor(selectedColor_);
}

void GlowButton::touchesEnded(const ui::Touch&) {
    if (toggle_)
        setToggleState(!checked_);
    else
        showRest(true, false);
    if (action_) {
        // The action may drop the last reference to this button.
        auto keep = shared_from_this();
        // Running a copy keeps the closure alive if the action calls addTarget and replaces
        // action_.
        Action a = action_;
        a(object_);
    }
}

void GlowButton::touchesCancelled(const ui::Touch&) {
    // A cancelled touch leaves the toggle as it was.
    if (toggle_ && checked_) {
        setToggleState(true);
        return;
    }
    ui::Animation::withoutAnimation([this] { showRest(false, false); });
}

// ---- FavoriteButton ---------------------------------------------------------

FavoriteButton::Sizes FavoriteButton::sizesFor(double pw, double ph, double gw, double gh) {
    // For a 100 x 40 picture and a 30 x 30 glow, step 1 gives 39 x 39, step 2 a 110 x 40 button,
    // and step 3 a factor of floor(110 / 39) = 2, so the glow is 60 x 39: the factor multiplies
    // the original width, not the stretched one. A 30 x 30 picture is not wider than 39, so button
    // and glow are both 39 x 39.
    Sizes s;
    // Step 1: the glow stretched by 1.3 (nothing without a glow image).
    int gsw = gw > 0 && gh > 0 ? int(std::floor(1.3 * gw)) : 0;
    int gsh = gw > 0 && gh > 0 ? int(std::floor(1.3 * gh)) : 0;
    s.glowWidth = gsw;
    s.glowHeight = gsh;
    // Step 2: the button's size.
    const bool wider = pw > gsw;
    s.width = wider ? int(std::floor(pw + 10)) : gsw;
    s.height = int(std::floor(std::max(ph, double(gsh))));
    // Step 3: a wide picture gets a glow widened by a whole factor. Without a
    // glow image there is nothing to widen (and the factor would divide by 0).
    if (wider && gsw > 0) {
        int k = int(std::floor((pw + 10) / gsw));
        s.glowWidth = int(std::floor(k * gw));
        s.glowHeight = int(std::floor(1.3 * gh));
    }
    return s;
}

FavoriteButton::FavoriteButton(const ImageRef& image) : FavoriteButton(image, skinImage("glow.png")) {}

FavoriteButton::FavoriteButton(const ImageRef& image, const ImageRef& glowImage) {
    const double pw = image ? image->width() : 0, ph = image ? image->height() : 0;
    const double gw = glowImage ? glowImage->width() : 0, gh = glowImage ? glowImage->height() : 0;
    Sizes s = sizesFor(pw, ph, gw, gh);

    ImageRef g;
    // With no glow to draw, g stays null and view_ becomes an empty view whose alpha can still be
    // set.
    if (glowImage && s.glowWidth > 0 && s.glowHeight > 0)
        g = gfx::drawImageOfSize(s.glowWidth, s.glowHeight, [&](gfx::Context& ctx) {
            ctx.drawImage(glowImage, ui::Rect(0, 0, s.glowWidth, s.glowHeight));
        });

    // The frame must be set first, since centreOf reads it to place both subviews.
    setFrame(ui::Rect(0, 0, s.width, s.height));
    setUserInteractionEnabled(true);
    const ui::Point c = centreOf(*this);
    image_ = centredImageView(image, c);
    addSubview(image_);
    view_ = centredImageView(g, c);
    view_->setAlpha(0);
    addSubview(view_);
}

void FavoriteButton::touchesBegan(const ui::Touch&) { view_->setAlpha(1.0); }

void FavoriteButton::touchesEnded(const ui::Touch&) {
    ui::Animation::begin(kTouchesEndedAnimation);
    ui::Animation::setDuration(0.3);
    view_->setAlpha(0);
    ui::Animation::commit();
    if (action_) {
        // Holds the button until the action returns, even if the action releases its last owner.
        auto keep = shared_from_this();
        auto a = action_;
        a();
    }
}

void FavoriteButton::touchesCancelled(const ui::Touch&) {
    ui::Animation::withoutAnimation([this] { view_->setAlpha(0); });
}

}  // namespace kvn
