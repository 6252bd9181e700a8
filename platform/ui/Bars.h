#pragma once
// The navigation bar (44 points: title or title view, back button, left and
// right buttons) and the toolbar (bar button items with flexible spaces and
// the play, pause, rewind and fast-forward glyphs).
#include <vector>

#include "platform/ui/BarItems.h"
#include "platform/ui/Button.h"

namespace kvn::ui {

enum class BarStyle { Default, Black, BlackTranslucent };

// A button that shows one bar button item.
class BarButtonView : public Button {
public:
    BarButtonView(BarButtonItemRef item, bool inToolbar, BarStyle style);
    const BarButtonItemRef& item() const { return item_; }
    double preferredWidth() const;
    void draw(gfx::Context& ctx, const Rect& r) override;
    // Back buttons have an arrow-shaped left edge.
    bool backShape = false;

private:
    BarButtonItemRef item_;
    bool inToolbar_;
    BarStyle style_;
};

// The toolkit's glyph for a system item (play, pause, rewind, fast-forward):
// from the bundle's "toolkit" folder when present, else drawn.
ImageRef systemGlyph(BarButtonSystemItem item);

class NavigationBar : public View {
public:
    explicit NavigationBar(const Rect& frame = Rect(0, 0, 320, 44));
    BarStyle barStyle() const { return style_; }
    void setBarStyle(BarStyle s);
    void setTintColor(const Color& c) { tint_ = c; hasTint_ = true; setNeedsDisplay(); }

    const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
    void setItems(const std::vector<std::shared_ptr<NavigationItem>>& items);
    void pushItem(const std::shared_ptr<NavigationItem>& item);
    void popItem();
    std::shared_ptr<NavigationItem> topItem() const { return items_.empty() ? nullptr : items_.back(); }
    // Called when the back button is pressed (a navigation controller pops).
    std::function<void()> onBack;
    // Tests: the buttons shown.
    BarButtonView* leftButton() const { return left_.get(); }
    BarButtonView* rightButton() const { return right_.get(); }
    void pressBack();

    void layoutSubviews() override;
    void draw(gfx::Context& ctx, const Rect& r) override;

private:
    void watch();
    BarStyle style_ = BarStyle::Default;
    Color tint_;
    bool hasTint_ = false;
    std::vector<std::shared_ptr<NavigationItem>> items_;
    std::shared_ptr<BarButtonView> left_, right_;
    ViewRef titleView_;
};

class Toolbar : public View {
public:
    explicit Toolbar(const Rect& frame = Rect(0, 0, 320, 44));
    void setBarStyle(BarStyle s) { style_ = s; setNeedsDisplay(); setNeedsLayout(); }
    void setTintColor(const Color& c) { tint_ = c; hasTint_ = true; setNeedsDisplay(); }
    // Without a bar background: only the items draw (a toolbar over a skin image).
    void setDrawsBackground(bool d) { drawsBackground_ = d; setNeedsDisplay(); }
    const std::vector<BarButtonItemRef>& items() const { return items_; }
    void setItems(const std::vector<BarButtonItemRef>& items, bool animated = false);
    // The view showing an item (tests press it).
    View* viewForItem(const BarButtonItem* item) const;

    void layoutSubviews() override;
    void draw(gfx::Context& ctx, const Rect& r) override;

private:
    BarStyle style_ = BarStyle::Default;
    Color tint_;
    bool hasTint_ = false;
    bool drawsBackground_ = true;
    std::vector<BarButtonItemRef> items_;
    std::vector<ViewRef> views_;
};

}  // namespace kvn::ui
