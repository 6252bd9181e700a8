/*
 * Declares a button that stores its images, backgrounds, titles and title colours in one map per
 * kind, keyed by control state. The setters fill the maps and draw() picks from them by state(),
 * which is derived from Control's flags and not stored here.
 */
#pragma once
// Buttons: the custom kind (images per state, a title) and the rounded kind
// (a white rounded rectangle with a blue title) of the platform.
#include <map>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Label.h"

namespace kvn::ui {

// A button is in one of these at a time; flags that are set together are reduced to one by
// state().
enum class ControlState { Normal, Highlighted, Disabled, Selected };

enum class ButtonType { Custom, RoundedRect, InfoLight };

class Button : public Control {
public:
    explicit Button(ButtonType type = ButtonType::Custom, const Rect& frame = Rect());

    ButtonType buttonType() const { return type_; }
    void setImage(const ImageRef& img, ControlState s = ControlState::Normal);
    void setBackgroundImage(const ImageRef& img, ControlState s = ControlState::Normal);
    void setTitle(const std::string& t, ControlState s = ControlState::Normal);
    void setTitleColor(const Color& c, ControlState s = ControlState::Normal);
    ImageRef imageForState(ControlState s) const;
    ImageRef backgroundImageForState(ControlState s) const;
    std::string titleForState(ControlState s) const;
    ImageRef currentImage() const;
    std::string currentTitle() const;

    void setTitleFont(const Font& f) { font_ = f; setNeedsDisplay(); }
    const Font& titleFont() const { return font_; }
    void setTitleShadowColor(const Color& c) { shadow_ = c; setNeedsDisplay(); }
    // Images darken while pressed unless turned off.
    void setAdjustsImageWhenHighlighted(bool a) { adjustsImage_ = a; }
    // No redraw is requested here: the flag matters while pressed, and setHighlighted() redraws
    // when a press starts.
    void setShowsTouchWhenHighlighted(bool s) { showsTouch_ = s; }
    // Shrinks the area for image and title; the body, the background and the touch glow still use
    // the full rectangle.
    void setContentEdgeInsets(EdgeInsets i) { insets_ = i; setNeedsDisplay(); }
    void setTitleAlignment(TextAlignment a) { align_ = a; setNeedsDisplay(); }

    ControlState state() const;
    void draw(gfx::Context& ctx, const Rect& r) override;

private:
    // Defined in Button.cpp, so it can be instantiated just there.
    template <class T>
    T lookup(const std::map<ControlState, T>& m, ControlState s) const;

    ButtonType type_;
    std::map<ControlState, ImageRef> images_, backgrounds_;
    std::map<ControlState, std::string> titles_;
    std::map<ControlState, Color> colors_;
    Font font_ = Font::boldSystem(15);
    // While this is clear, draw() skips the shadow pass.
    Color shadow_ = Color::clear();
    bool adjustsImage_ = true, showsTouch_ = false;
    EdgeInsets insets_;
    TextAlignment align_ = TextAlignment::Center;
};

using ButtonRef = std::shared_ptr<Button>;

}  // namespace kvn::ui
