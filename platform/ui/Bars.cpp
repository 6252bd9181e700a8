/*
 * Draws the navigation bar and the toolbar and turns their items into subviews. An item is plain
 * data with a single onChange slot; the bar fills that slot with a callback that requests layout,
 * and layoutSubviews then discards the old button views and builds new ones from the items'
 * current state. A press goes from the button view to the item's action, except for the back
 * button, which goes to the navigation bar's onBack. The callbacks hold weak pointers to the bar,
 * so a bar must already be owned by a shared_ptr when its items are set, or changes to them are
 * not noticed.
 */
#include "platform/ui/Bars.h"

#include <cmath>
#include <map>

#include "platform/foundation/Paths.h"
#include "platform/graphics/Text.h"

namespace kvn::ui {

namespace {

// The black styles ignore the tint and return early; only the translucent one lets what is behind
// show through, at alpha 0.7.
void drawBarBackground(gfx::Context& ctx, const Rect& b, BarStyle style, bool hasTint, const Color& tint) {
    if (style == BarStyle::Black || style == BarStyle::BlackTranslucent) {
        double a = style == BarStyle::BlackTranslucent ? 0.7 : 1.0;
        ctx.fillRectWithGradient(Rect(b.x(), b.y(), b.width(), b.height() / 2), Color::rgb(70, 70, 74, a), Color::rgb(28, 28, 30, a));
        ctx.fillRect(Rect(b.x(), b.midY(), b.width(), b.height() / 2), Color::rgb(8, 8, 10, a));
        ctx.fillRect(Rect(b.x(), b.y(), b.width(), 1), Color::rgb(110, 110, 115, a));
        return;
    }
    Color top = hasTint ? tint : Color::rgb(109, 131, 162);
    // Each component is raised by 0.25 and capped at 1, so 0.5 becomes 0.75 and 0.9 becomes 1.0
    // rather than 1.15.
    Color lighter{std::min(1.0, top.r + 0.25), std::min(1.0, top.g + 0.25), std::min(1.0, top.b + 0.25), 1};
    ctx.fillRectWithGradient(b, lighter, top);
    ctx.fillRect(Rect(b.x(), b.maxY() - 1, b.width(), 1), Color::rgb(45, 55, 70));
}

// The shapes are white so that they also show up when drawn as ordinary images, without the mask
// that toolbars use.
ImageRef drawnGlyph(BarButtonSystemItem item) {
    return gfx::drawImageOfSize(20, 20, [item](gfx::Context& ctx) {
        ctx.setColor(Color::whiteColor());
        ctx.beginPath();
        switch (item) {
            case BarButtonSystemItem::Play:
                ctx.moveTo({4, 2}); ctx.lineTo({18, 10}); ctx.lineTo({4, 18}); ctx.closePath();
                break;
            case BarButtonSystemItem::Pause:
                ctx.addRect(Rect(4, 3, 4.5, 14)); ctx.addRect(Rect(11.5, 3, 4.5, 14));
                break;
            case BarButtonSystemItem::Rewind:
                ctx.moveTo({10, 4}); ctx.lineTo({2, 10}); ctx.lineTo({10, 16}); ctx.closePath();
                ctx.moveTo({18, 4}); ctx.lineTo({10, 10}); ctx.lineTo({18, 16}); ctx.closePath();
                break;
            case BarButtonSystemItem::FastForward:
                ctx.moveTo({2, 4}); ctx.lineTo({10, 10}); ctx.lineTo({2, 16}); ctx.closePath();
                ctx.moveTo({10, 4}); ctx.lineTo({18, 10}); ctx.lineTo({10, 16}); ctx.closePath();
                break;
            default: break;
        }
        ctx.fill();
    });
}

}  // namespace

// Looks a glyph up once per item and keeps it for the life of the process, so drawing does not go
// back to the files. Items that have no glyph return null before the cache is touched, and callers
// take that null as the sign to draw the title. The map has no lock, so calls must come from one
// thread.
ImageRef systemGlyph(BarButtonSystemItem item) {
    static std::map<BarButtonSystemItem, ImageRef> cache;
    auto it = cache.find(item);
    if (it != cache.end()) return it->second;
    const char* name = nullptr;
    switch (item) {
        case BarButtonSystemItem::Play: name = "play.png"; break;
        case BarButtonSystemItem::Pause: name = "pause.png"; break;
        case BarButtonSystemItem::Rewind: name = "rewind.png"; break;
        case BarButtonSystemItem::FastForward: name = "fastforward.png"; break;
        default: return nullptr;
    }
    // The bundle found at run time wins over the directory fixed at build time, and the drawn
    // shape is used only when neither has the file.
    ImageRef img = Image::fromFile(paths::bundle() + "/toolkit/" + name);
    if (!img) img = Image::fromFile(std::string(KVN_BUNDLE_DIR) + "/toolkit/" + name);
    if (!img) img = drawnGlyph(item);
    cache[item] = img;
    return img;
}

// ---- BarButtonView ----

BarButtonView::BarButtonView(BarButtonItemRef item, bool inToolbar, BarStyle style)
    : Button(ButtonType::Custom), item_(std::move(item)), inToolbar_(inToolbar), style_(style) {
    setTitleFont(gfx::Font::boldSystem(12));
    // Copied once. A later setEnabled() on the item takes effect here because its onChange makes
    // the bar lay out again and build a new view.
    setEnabled(item_->enabled);
    std::weak_ptr<BarButtonItem> weak = item_;
    addAction(TouchUpInside, [weak](Control&) {
        if (auto it = weak.lock()) it->press();
    });
}

// An explicit width wins over everything else. Titles get 20 points of padding, 6 more for the
// arrow edge, and at least 44 in total: a 30-point title gives 50, or 56 as a back button, while a
// 10-point title gives 44. Images have no such minimum, so a plain 20-point image gives 36.
double BarButtonView::preferredWidth() const {
    if (item_->width > 0) return item_->width;
    // This range test relies on Play, Pause, Rewind and FastForward standing next to each other in
    // the enum; a kind inserted between them would also get 44.
    if (item_->systemItem >= BarButtonSystemItem::Play && item_->systemItem <= BarButtonSystemItem::FastForward) return 44;
    if (item_->image) return item_->image->width() + (item_->style == BarButtonStyle::Plain ? 16 : 20);
    double w = gfx::text::sizeOfLine(item_->title, gfx::Font::boldSystem(12)).width + 20;
    if (backShape) w += 6;
    return std::max(w, 44.0);
}

void BarButtonView::draw(gfx::Context& ctx, const Rect& r) {
    bool pressed = isHighlighted();
    double alpha = item_->enabled ? 1.0 : 0.4;
    // In a navigation bar a plain text item still gets a border; in a toolbar the same item is
    // bare text. A plain image is bare in both.
    bool bordered = item_->style != BarButtonStyle::Plain || (!inToolbar_ && !item_->image && item_->systemItem == BarButtonSystemItem::None);
    // The visible box is 30 points tall and centred, while the view may be taller and so take
    // touches above and below it. In a 44-point bar the box starts at y 7.
    Rect box(r.x(), std::round(r.midY() - 15), r.width(), 30);
    if (bordered) {
        ctx.beginPath();
        if (backShape) {
            // The half-point inset centres the 1-point outline inside the box, so the stroke is
            // not spread over the box's edge.
            Rect b = box.insetBy(0.5, 0.5);
            ctx.moveTo({b.x(), b.midY()});
            ctx.lineTo({b.x() + 12, b.y()});
            ctx.lineTo({b.maxX() - 5, b.y()});
            ctx.arc({b.maxX() - 5, b.y() + 5}, 5, -M_PI / 2, 0);
            ctx.lineTo({b.maxX(), b.maxY() - 5});
            ctx.arc({b.maxX() - 5, b.maxY() - 5}, 5, 0, M_PI / 2);
            ctx.lineTo({b.x() + 12, b.maxY()});
            ctx.closePath();
        } else {
            ctx.addRoundedRect(box.insetBy(0.5, 0.5), 5);
        }
        Color top, bottom;
        if (item_->style == BarButtonStyle::Done) {
            top = Color::rgb(90, 140, 230, alpha);
            bottom = Color::rgb(30, 80, 200, alpha);
        } else if (style_ == BarStyle::Default) {
            top = Color::rgb(130, 152, 185, alpha);
            bottom = Color::rgb(80, 104, 140, alpha);
        } else {
            top = Color::rgb(80, 80, 86, alpha);
            bottom = Color::rgb(20, 20, 24, alpha);
        }
        // Turning the gradient upside down makes the button look pushed in.
        if (pressed) std::swap(top, bottom);
        ctx.fillLinearGradient(box.origin, top, {box.x(), box.maxY()}, bottom);
        ctx.beginPath();
        if (backShape) {
            Rect b = box.insetBy(0.5, 0.5);
            ctx.moveTo({b.x(), b.midY()});
            ctx.lineTo({b.x() + 12, b.y()});
            ctx.lineTo({b.maxX(), b.y()});
            ctx.lineTo({b.maxX(), b.maxY()});
            ctx.lineTo({b.x() + 12, b.maxY()});
            ctx.closePath();
        } else {
            ctx.addRoundedRect(box.insetBy(0.5, 0.5), 5);
        }
        ctx.setColor(Color{0, 0, 0, 0.6 * alpha});
        ctx.setLineWidth(1);
        ctx.stroke();
    }
    // The item's own image comes first, then the system glyph. The title is drawn only when there
    // is neither, since this branch returns.
    ImageRef glyph = item_->image;
    if (!glyph) glyph = systemGlyph(item_->systemItem);
    if (glyph) {
        Rect dst(std::round(r.midX() - glyph->width() / 2.0), std::round(r.midY() - glyph->height() / 2.0), glyph->width(), glyph->height());
        if (pressed && !bordered) {
            // The platform's glow under a pressed plain toolbar item.
            ctx.beginPath();
            ctx.addEllipse(Rect(r.midX() - 18, r.midY() - 18, 36, 36));
            ctx.fillLinearGradient({r.midX(), r.midY() - 18}, Color::white(1, 0.5), {r.midX(), r.midY() + 18}, Color::white(1, 0.05));
        }
        // System items in a toolbar use only the glyph's shape, filled with white. Other images
        // keep their own colours.
        if (inToolbar_ && item_->systemItem != BarButtonSystemItem::None)
            ctx.fillImageMask(glyph, dst, Color::white(1, alpha));
        else
            ctx.drawImage(glyph, dst, alpha);
        return;
    }
    if (!item_->title.empty()) {
        gfx::TextStyle st;
        st.font = gfx::Font::boldSystem(12);
        st.color = Color::white(1, alpha);
        st.alignment = TextAlignment::Center;
        Rect tr = box;
        // Moves the text away from the arrow tip: in a box from 0 to 60 the title is centred
        // between 8 and 58, at 33 instead of 30.
        if (backShape) tr = Rect(box.x() + 8, box.y(), box.width() - 10, box.height());
        gfx::TextStyle sh = st;
        sh.color = Color{0, 0, 0, 0.5 * alpha};
        // The shadow goes one point higher and is drawn first, so that the title covers it.
        gfx::text::draw(ctx, item_->title, tr.offsetBy(0, -1), sh);
        gfx::text::draw(ctx, item_->title, tr, st);
    }
}

// ---- NavigationBar ----

NavigationBar::NavigationBar(const Rect& frame) : View(frame) {}

void NavigationBar::setBarStyle(BarStyle s) {
    style_ = s;
    setNeedsDisplay();
    // The buttons are given the style when they are built, so they have to be rebuilt as well as
    // the background redrawn.
    setNeedsLayout();
}

// Moves the change listener to the top item. The others are cleared first, so an item that a push
// has covered no longer triggers layout of this bar. Every method that changes items_ must end
// here, as this also requests the layout and redraw.
void NavigationBar::watch() {
    for (auto& it : items_) it->onChange = nullptr;
    if (auto top = topItem()) {
        std::weak_ptr<View> weak = weak_from_this();
        top->onChange = [weak] {
            if (auto v = weak.lock()) {
                v->setNeedsLayout();
                v->setNeedsDisplay();
            }
        };
    }
    setNeedsLayout();
    setNeedsDisplay();
}

void NavigationBar::setItems(const std::vector<std::shared_ptr<NavigationItem>>& items) {
    items_ = items;
    watch();
}

void NavigationBar::pushItem(const std::shared_ptr<NavigationItem>& item) {
    items_.push_back(item);
    watch();
}

void NavigationBar::popItem() {
    if (items_.empty()) return;
    // watch() sees only the items that remain, so the one leaving has to be disconnected before it
    // is removed.
    items_.back()->onChange = nullptr;
    items_.pop_back();
    watch();
}

// Does not pop anything itself: the owner of onBack decides, and is expected to call popItem() if
// the screen really changes.
void NavigationBar::pressBack() {
    if (onBack) onBack();
}

// Rebuilds the buttons from the top item on each pass, so pointers from leftButton() and
// rightButton() do not outlive the next layout.
void NavigationBar::layoutSubviews() {
    if (left_) left_->removeFromSuperview();
    if (right_) right_->removeFromSuperview();
    if (titleView_) titleView_->removeFromSuperview();
    left_.reset();
    right_.reset();
    titleView_.reset();
    auto top = topItem();
    if (!top) return;
    double h = frame().height();
    BarButtonItemRef leftItem = top->leftBarButtonItem();
    bool back = false;
    // A back button appears only if the top item has no left item of its own, does not hide it,
    // and has an item beneath it. Its look comes from that item beneath: its back item if set,
    // otherwise its title, or "Back" when that is empty.
    if (!leftItem && items_.size() > 1 && !top->hidesBackButton()) {
        auto& prev = items_[items_.size() - 2];
        leftItem = prev->backBarButtonItem();
        if (!leftItem) {
            std::string t = prev->title().empty() ? "Back" : prev->title();
            leftItem = BarButtonItem::withTitle(t, BarButtonStyle::Bordered, nullptr);
        }
        back = true;
    }
    if (leftItem) {
        if (leftItem->customView) {
            Rect f = leftItem->customView->frame();
            leftItem->customView->setFrame(Rect(5, std::round((h - f.height()) / 2), f.width(), f.height()));
            addSubview(leftItem->customView);
        } else {
            left_ = std::make_shared<BarButtonView>(leftItem, false, style_);
            left_->backShape = back;
            if (back) {
                // The button was built to run its item's action. That is dropped here, so a custom
                // back item supplies only the look and the press always goes to pressBack().
                left_->removeAllActions();
                std::weak_ptr<View> weak = weak_from_this();
                left_->addAction(TouchUpInside, [weak](Control&) {
                    if (auto v = weak.lock()) static_cast<NavigationBar*>(v.get())->pressBack();
                });
            }
            // The cap keeps a long title from pushing into the middle of the bar.
            double w = std::min(left_->preferredWidth(), 110.0);
            left_->setFrame(Rect(5, 0, w, h));
            addSubview(left_);
        }
    }
    if (auto ri = top->rightBarButtonItem()) {
        if (ri->customView) {
            Rect f = ri->customView->frame();
            ri->customView->setFrame(Rect(frame().width() - 5 - f.width(), std::round((h - f.height()) / 2), f.width(), f.height()));
            addSubview(ri->customView);
        } else {
            right_ = std::make_shared<BarButtonView>(ri, false, style_);
            double w = std::min(right_->preferredWidth(), 110.0);
            right_->setFrame(Rect(frame().width() - 5 - w, 0, w, h));
            addSubview(right_);
        }
    }
    // A title view keeps its own size and is centred on the whole bar, not on the gap between the
    // buttons.
    if (auto tv = top->titleView()) {
        Rect f = tv->frame();
        tv->setFrame(Rect(std::round((frame().width() - f.width()) / 2), std::round((h - f.height()) / 2), f.width(), f.height()));
        titleView_ = tv;
        addSubview(tv);
    }
}

void NavigationBar::draw(gfx::Context& ctx, const Rect& r) {
    drawBarBackground(ctx, r, style_, hasTint_, tint_);
    auto top = topItem();
    if (!top || top->titleView() || top->title().empty()) return;
    double leftEdge = left_ ? left_->frame().maxX() + 6 : 10;
    double rightEdge = right_ ? right_->frame().x() - 6 : r.width() - 10;
    // Takes the wider side as the margin on both sides, so the title stays centred on the bar.
    // With a width of 320, a left edge of 81 and a right edge of 265, the sides are 81 and 55; the
    // title gets 81 to 239, centred at 160.
    double side = std::max(leftEdge, r.width() - rightEdge);
    Rect tr(side, 0, r.width() - 2 * side, r.height());
    gfx::TextStyle st;
    st.font = gfx::Font::boldSystem(20);
    st.font.size = gfx::text::fittingFontSize(top->title(), st.font, tr.width(), 14);
    st.color = Color::whiteColor();
    st.alignment = TextAlignment::Center;
    gfx::TextStyle sh = st;
    sh.color = Color{0, 0, 0, 0.5};
    gfx::text::draw(ctx, top->title(), tr.offsetBy(0, -1), sh);
    gfx::text::draw(ctx, top->title(), tr, st);
}

// ---- Toolbar ----

Toolbar::Toolbar(const Rect& frame) : View(frame) {}

void Toolbar::setItems(const std::vector<BarButtonItemRef>& items, bool) {
    // Old listeners are cleared before new ones are set. In the other order, an item present in
    // both lists would lose the listener it had just been given. The animation flag is ignored.
    for (auto& it : items_) it->onChange = nullptr;
    items_ = items;
    std::weak_ptr<View> weak = weak_from_this();
    for (auto& it : items_)
        it->onChange = [weak] {
            if (auto v = weak.lock()) v->setNeedsLayout();
        };
    setNeedsLayout();
}

// Matches by position, since layout gives views_ one entry per item. Ask after layout: until then
// views_ still reflects the previous pass. Spaces and unknown items give null.
View* Toolbar::viewForItem(const BarButtonItem* item) const {
    for (size_t i = 0; i < items_.size() && i < views_.size(); ++i)
        if (items_[i].get() == item) return views_[i].get();
    return nullptr;
}

// Works in two passes, because the size of a flexible space is known only once everything else has
// been measured. The first pass adds up the fixed widths, the second places the views from left to
// right.
void Toolbar::layoutSubviews() {
    for (auto& v : views_)
        if (v) v->removeFromSuperview();
    views_.clear();
    double w = frame().width(), h = frame().height();
    const double pad = 6;
    std::vector<double> widths;
    double fixed = 0;
    int flex = 0;
    for (auto& it : items_) {
        double iw = 0;
        if (it->systemItem == BarButtonSystemItem::FlexibleSpace) {
            flex++;
        } else if (it->systemItem == BarButtonSystemItem::FixedSpace) {
            iw = it->width;
        } else if (it->customView) {
            iw = it->customView->frame().width();
        } else {
            // A temporary view used only for measuring, so that the width comes from the same rule
            // as the button built below.
            BarButtonView probe(it, true, style_);
            iw = probe.preferredWidth();
        }
        widths.push_back(iw);
        fixed += iw;
    }
    // Flexible spaces share what is left equally. Three 44-point buttons with two such spaces in a
    // 320-point bar leave 320 - 12 - 132 = 176, so 88 each, and the buttons start at 6, 138 and
    // 270. When the items are too wide the spaces shrink to 0 and the row runs on past the right
    // edge.
    double spare = std::max(0.0, w - 2 * pad - fixed);
    double flexW = flex > 0 ? spare / flex : 0;
    double x = pad;
    for (size_t i = 0; i < items_.size(); ++i) {
        auto& it = items_[i];
        if (it->systemItem == BarButtonSystemItem::FlexibleSpace) {
            x += flexW;
            // The null entry keeps views_ in step with items_, which viewForItem() depends on.
            views_.push_back(nullptr);
            continue;
        }
        if (it->systemItem == BarButtonSystemItem::FixedSpace) {
            x += widths[i];
            views_.push_back(nullptr);
            continue;
        }
        ViewRef v;
        if (it->customView) {
            v = it->customView;
            Rect f = v->frame();
            v->setFrame(Rect(std::round(x), std::round((h - f.height()) / 2), f.width(), f.height()));
        } else {
            auto b = std::make_shared<BarButtonView>(it, true, style_);
            // Only the frame is rounded. x keeps its fraction, so rounding errors do not add up
            // along the row.
            b->setFrame(Rect(std::round(x), 0, widths[i], h));
            v = b;
        }
        addSubview(v);
        views_.push_back(v);
        x += widths[i];
    }
}

void Toolbar::draw(gfx::Context& ctx, const Rect& r) {
    if (drawsBackground_) drawBarBackground(ctx, r, style_, hasTint_, tint_);
}

}  // namespace kvn::ui
