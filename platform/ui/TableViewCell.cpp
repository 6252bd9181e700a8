/*
 * Builds, lays out and draws one table row: backgrounds, labels, image, accessory and editing
 * buttons. Setters record state and then either rebuild the built-in backgrounds or ask for
 * layout; layoutSubviews turns that state into frames, and draw paints the separator and accessory
 * mark from the same state. Selected and highlighted are separate flags that updateHighlight
 * merges into one look. Presses on the editing buttons go out through commit_, so the cell itself
 * changes no data. The editing style has to be set before editing is turned on, because the round
 * control is created only at that moment.
 */
#include "platform/ui/TableViewCell.h"

#include <cmath>

#include "platform/ui/Animation.h"

namespace kvn::ui {

namespace {

// Shared by the background drawing, layoutSubviews and the accessory mark, so all three agree on
// where the visible edge of a grouped row is.
constexpr double kGroupedInset = 10;
constexpr double kRadius = 9;

// The rounded piece of a grouped section behind one row.
void addGroupedPath(gfx::Context& ctx, const Rect& r, GroupedPosition pos) {
    // A radius of 0 gives a square corner: the arcs are skipped and the lines meet at the corner
    // itself. Single rounds all four corners, Middle none.
    double top = (pos == GroupedPosition::Single || pos == GroupedPosition::Top) ? kRadius : 0;
    double bottom = (pos == GroupedPosition::Single || pos == GroupedPosition::Bottom) ? kRadius : 0;
    double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
    ctx.beginPath();
    ctx.moveTo({x0, y0 + top});
    if (top > 0) ctx.arc({x0 + top, y0 + top}, top, M_PI, 1.5 * M_PI);
    ctx.lineTo({x1 - top, y0});
    if (top > 0) ctx.arc({x1 - top, y0 + top}, top, 1.5 * M_PI, 2 * M_PI);
    ctx.lineTo({x1, y1 - bottom});
    if (bottom > 0) ctx.arc({x1 - bottom, y1 - bottom}, bottom, 0, 0.5 * M_PI);
    ctx.lineTo({x0 + bottom, y1});
    if (bottom > 0) ctx.arc({x0 + bottom, y1 - bottom}, bottom, 0.5 * M_PI, M_PI);
    ctx.closePath();
}

// Serves both as the normal and as the selected background of a grouped row; selectedLook picks
// which. It takes no touches, so they are left to the cell.
class GroupedBackground : public View {
public:
    GroupedPosition pos = GroupedPosition::Single;
    bool selectedLook = false;
    bool gray = false;                      // the grey selection look
    Color fill = Color::whiteColor();       // the cell's background colour
    Color separator = Color::separatorGray();
    GroupedBackground() { setUserInteractionEnabled(false); setAutoresizesFlexibleHeight(true); }
    void draw(gfx::Context& ctx, const Rect& b) override {
        // The half points centre the 1-point stroke on whole points. A 320 by 44 row gives x 10.5,
        // width 299, y 0.5 and height 43.
        Rect r(b.x() + kGroupedInset + 0.5, b.y() + 0.5, b.width() - 2 * kGroupedInset - 1, b.height() - 1);
        // With another row below, the bottom edge moves down to 44.5 in a 44-point row, which is
        // where the next row's top edge falls at its own 0.5. The two rows then share one line
        // instead of showing a double one.
        if (pos == GroupedPosition::Middle || pos == GroupedPosition::Top) r.size.height += 1;
        addGroupedPath(ctx, r, pos);
        if (selectedLook && gray)
            ctx.fillLinearGradient(r.origin, Color::rgb(190, 190, 190), {r.x(), r.maxY()}, Color::rgb(150, 150, 150));
        else if (selectedLook)
            ctx.fillLinearGradient(r.origin, Color::rgb(5, 140, 245), {r.x(), r.maxY()}, Color::rgb(1, 93, 230));
        else {
            ctx.setColor(fill);
            // Keeps the path, since the stroke below outlines the same shape.
            ctx.fillPreserve();
            // A clear separator would leave the section without an outline, so a fixed grey stands
            // in.
            ctx.setColor(separator.isClear() ? Color::rgb(171, 171, 171) : separator);
            ctx.setLineWidth(1);
            ctx.stroke();
        }
    }
};

class PlainSelection : public View {
public:
    bool gray = false;
    PlainSelection() { setUserInteractionEnabled(false); }
    void draw(gfx::Context& ctx, const Rect& b) override {
        if (gray)
            ctx.fillRectWithGradient(b, Color::rgb(190, 190, 190), Color::rgb(150, 150, 150));
        else
            ctx.fillRectWithGradient(b, Color::rgb(5, 140, 245), Color::rgb(1, 93, 230));
    }
};

// The round minus or plus at the left of an editing row.
class EditControl : public Button {
public:
    // Plus on green when true, minus on red when false.
    bool insert = false;
    // Set while the Delete button is out; draw then turns the bar a quarter, so the minus stands
    // upright.
    bool rotated = false;
    EditControl() : Button(ButtonType::Custom) {}
    void draw(gfx::Context& ctx, const Rect& b) override {
        Point c{b.midX(), b.midY()};
        ctx.beginPath();
        // A white disc 22 points across lies under a coloured one of 19, leaving a white ring 1.5
        // points wide.
        ctx.addEllipse(Rect(c.x - 11, c.y - 11, 22, 22));
        ctx.setColor(Color::whiteColor());
        ctx.fill();
        ctx.beginPath();
        ctx.addEllipse(Rect(c.x - 9.5, c.y - 9.5, 19, 19));
        if (insert)
            ctx.fillLinearGradient({c.x, c.y - 10}, Color::rgb(90, 200, 90), {c.x, c.y + 10}, Color::rgb(30, 140, 40));
        else
            ctx.fillLinearGradient({c.x, c.y - 10}, Color::rgb(240, 80, 80), {c.x, c.y + 10}, Color::rgb(190, 20, 20));
        // The bars are drawn around the origin so that the rotation turns them about the centre of
        // the disc; restore keeps the shift out of later drawing.
        ctx.save();
        ctx.translate(c.x, c.y);
        if (rotated) ctx.rotate(M_PI / 2);
        ctx.fillRect(Rect(-6, -1.5, 12, 3), Color::whiteColor());
        if (insert) ctx.fillRect(Rect(-1.5, -6, 3, 12), Color::whiteColor());
        ctx.restore();
    }
};

class DeleteButton : public Button {
public:
    DeleteButton() : Button(ButtonType::Custom) {
        setTitle("Delete");
        setTitleFont(gfx::Font::boldSystem(14));
    }
    void draw(gfx::Context& ctx, const Rect& b) override {
        ctx.beginPath();
        ctx.addRoundedRect(b.insetBy(0.5, 0.5), 5);
        ctx.fillLinearGradient(b.origin, Color::rgb(235, 90, 90), {b.x(), b.maxY()}, Color::rgb(180, 20, 20));
        // Comes last so that the button's own drawing, with the title, lands on top of the red.
        Button::draw(ctx, b);
    }
};

}  // namespace

// The content view is added first; the built-in backgrounds are then inserted at index 0 and so
// end up beneath it. The 320 by 44 frame is only a starting size.
TableViewCell::TableViewCell(TableViewCellStyle style, const std::string& reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseId_(reuseIdentifier) {
    content_ = std::make_shared<View>(bounds());
    content_->setAutoresizesFlexibleHeight(true);
    addSubview(content_);
    makeDefaultBackgrounds();
}

// Replaces whichever backgrounds are still the built-in ones; views set by the caller are left
// alone because their flag is false. The selected view goes in at index 0 first and the normal one
// after it, so the normal one lies underneath. The base class setter is named explicitly at the
// end because this class's setBackgroundColor calls back here and would recurse without end.
void TableViewCell::makeDefaultBackgrounds() {
    if (defaultSelected_) {
        if (selectedBackground_) selectedBackground_->removeFromSuperview();
        if (grouped_) {
            auto g = std::make_shared<GroupedBackground>();
            g->pos = position_;
            g->selectedLook = true;
            g->gray = selectionStyle_ == CellSelectionStyle::Gray;
            selectedBackground_ = g;
        } else {
            auto p = std::make_shared<PlainSelection>();
            p->gray = selectionStyle_ == CellSelectionStyle::Gray;
            selectedBackground_ = p;
        }
        selectedBackground_->setFrame(bounds());
        // Starts hidden; updateHighlight at the end shows it again if the cell is selected or
        // highlighted during the rebuild.
        selectedBackground_->setHidden(true);
        insertSubview(selectedBackground_, 0);
    }
    if (defaultBackground_) {
        if (background_) background_->removeFromSuperview();
        background_.reset();
        if (grouped_) {
            auto g = std::make_shared<GroupedBackground>();
            g->pos = position_;
            g->separator = separators_ ? separator_ : Color::rgb(171, 171, 171);
            if (fill_) g->fill = *fill_;
            background_ = g;
            background_->setFrame(bounds());
            insertSubview(background_, 0);
        }
    }
    // A grouped row shows its background colour inside its rounded piece
    // only; a plain row fills its whole rectangle.
    if (fill_) View::setBackgroundColor(grouped_ ? Color::clear() : *fill_);
    updateHighlight();
}

// The colour is kept in fill_ because where it goes depends on the table style, which can change
// later; each rebuild applies it again.
void TableViewCell::setBackgroundColor(const Color& c) {
    fill_ = c;
    makeDefaultBackgrounds();
    setNeedsDisplay();
}

// The grey or blue look is fixed when the selected view is made, so a change of style needs a
// rebuild.
void TableViewCell::setSelectionStyle(CellSelectionStyle s) {
    if (s == selectionStyle_) return;
    selectionStyle_ = s;
    makeDefaultBackgrounds();
}

// Created on first use, so merely asking for the label adds it to the row. The cell keeps
// ownership of the returned pointer.
Label* TableViewCell::textLabel() {
    if (!text_) {
        text_ = std::make_shared<Label>();
        text_->setFont(gfx::Font::boldSystem(style_ == TableViewCellStyle::Subtitle ? 18 : 20));
        text_->setHighlightedTextColor(Color::whiteColor());
        content_->addSubview(text_);
        setNeedsLayout();
    }
    return text_.get();
}

// Null for the Default style, so callers must check. Once created, even with no text, the label
// makes layoutSubviews divide the row between the two labels.
Label* TableViewCell::detailTextLabel() {
    if (style_ == TableViewCellStyle::Default) return nullptr;
    if (!detail_) {
        detail_ = std::make_shared<Label>();
        detail_->setFont(gfx::Font::system(style_ == TableViewCellStyle::Subtitle ? 14 : 17));
        detail_->setTextColor(style_ == TableViewCellStyle::Value1 ? Color::rgb(56, 84, 135) : Color::gray());
        detail_->setHighlightedTextColor(Color::whiteColor());
        if (style_ == TableViewCellStyle::Value1) detail_->setTextAlignment(TextAlignment::Right);
        content_->addSubview(detail_);
        setNeedsLayout();
    }
    return detail_.get();
}

// Creating the view takes no room by itself: layoutSubviews shifts the text only once an image is
// set.
ImageView* TableViewCell::imageView() {
    if (!image_) {
        image_ = std::make_shared<ImageView>();
        image_->setContentMode(ContentMode::Center);
        content_->addSubview(image_);
        setNeedsLayout();
    }
    return image_.get();
}

// Turns the built-in background off, also when v is null: the row then has no background view and
// later rebuilds do not bring one back.
void TableViewCell::setBackgroundView(const ViewRef& v) {
    if (background_) background_->removeFromSuperview();
    background_ = v;
    defaultBackground_ = false;
    if (v) {
        v->setFrame(bounds());
        v->setAutoresizesFlexibleHeight(true);
        insertSubview(v, 0);
    }
}

void TableViewCell::setSelectedBackgroundView(const ViewRef& v) {
    if (selectedBackground_) selectedBackground_->removeFromSuperview();
    selectedBackground_ = v;
    defaultSelected_ = false;
    if (v) {
        v->setFrame(bounds());
        v->setAutoresizesFlexibleHeight(true);
        // Must sit above the normal background, which would otherwise cover it, yet below the
        // content.
        if (background_)
            insertSubviewAbove(v, background_.get());
        else
            insertSubview(v, 0);
    }
    // Hides the new view at once if the cell is neither selected nor highlighted.
    updateHighlight();
}

// A custom view takes precedence over the accessory type: layout places it and draw leaves out the
// built-in mark.
void TableViewCell::setAccessoryView(const ViewRef& v) {
    if (accessory_) accessory_->removeFromSuperview();
    accessory_ = v;
    if (v) addSubview(v);
    setNeedsLayout();
}

void TableViewCell::setAccessoryType(CellAccessoryType t) {
    accessoryType_ = t;
    // Both are needed: layout reserves or frees the 30 points for the mark, and draw paints it.
    setNeedsLayout();
    setNeedsDisplay();
}

// Selection style None suppresses the look, though the flags still change.
void TableViewCell::updateHighlight() {
    bool on = (selected_ || highlighted_) && selectionStyle_ != CellSelectionStyle::None;
    if (selectedBackground_) {
        // A fade that is still running may have brought alpha to 0, so showing the view has to
        // restore it.
        if (on) selectedBackground_->setAlpha(1);
        selectedBackground_->setHidden(!on);
    }
    if (text_) text_->setHighlighted(on);
    if (detail_) detail_->setHighlighted(on);
    if (image_) image_->setHighlighted(on);
    setNeedsDisplay();
}

void TableViewCell::setSelected(bool s, bool animated) {
    if (s == selected_) return;
    selected_ = s;
    // Fades only when a highlight is really showing and no finger keeps it on; otherwise the look
    // changes at once below.
    if (!s && animated && selectedBackground_ && !selectedBackground_->isHidden() && !highlighted_) {
        // Fade the highlight out; the labels change at once.
        std::weak_ptr<View> weak = selectedBackground_;
        Animation::animate(0.3, [this] { selectedBackground_->setAlpha(0); },
                           [weak, this](bool) {
                               if (auto v = weak.lock()) {
                                   // Alpha goes back to 1 so the next selection is opaque. The
                                   // view is hidden only if the cell was not selected or
                                   // highlighted again during the fade.
                                   v->setAlpha(1);
                                   if (!selected_ && !highlighted_) v->setHidden(true);
                               }
                           });
        if (text_) text_->setHighlighted(false);
        if (detail_) detail_->setHighlighted(false);
        if (image_) image_->setHighlighted(false);
        return;
    }
    updateHighlight();
}

// The animation argument is ignored; highlighting follows the finger at once.
void TableViewCell::setHighlighted(bool h, bool) {
    if (h == highlighted_) return;
    highlighted_ = h;
    updateHighlight();
}

// Updates an existing round control but never creates one. Going from None to Delete during
// editing therefore adds no control until editing is turned off and on again.
void TableViewCell::setEditingStyle(Badge<TableView>, CellEditingStyle s) {
    if (s == editingStyle_) return;
    editingStyle_ = s;
    if (editControl_) static_cast<EditControl*>(editControl_.get())->insert = s == CellEditingStyle::Insert;
    setNeedsLayout();
}

// Returns early when nothing changes. A Delete button shown by a swipe on a row that is not
// editing is thus not removed by setEditing(false); showDeleteConfirmation with false does that.
void TableViewCell::setEditing(bool editing, bool animated) {
    if (editing == editing_) return;
    editing_ = editing;
    if (!editing) setDeleteConfirmationShown(false);
    if (editing && editingStyle_ != CellEditingStyle::None && !editControl_) {
        auto c = std::make_shared<EditControl>();
        c->insert = editingStyle_ == CellEditingStyle::Insert;
        c->addAction(TouchUpInside, [this](Control&) { editingControlPressed(); });
        editControl_ = c;
        addSubview(c);
    }
    if (!editing && editControl_) {
        editControl_->removeFromSuperview();
        editControl_.reset();
    }
    if (animated) {
        // Laying out inside the block makes the frame changes part of the animation;
        // setNeedsLayout would put them off until after it.
        Animation::animate(0.3, [this] { layoutSubviews(); });
    } else {
        setNeedsLayout();
    }
}

// Insert commits on the first press. Delete takes two steps: this press only shows or hides the
// Delete button, whose own press commits.
void TableViewCell::editingControlPressed() {
    if (editingStyle_ == CellEditingStyle::Insert) {
        if (commit_) commit_(*this, CellEditingStyle::Insert);
        return;
    }
    if (editingStyle_ == CellEditingStyle::Delete) setDeleteConfirmationShown(!confirm_);
}

void TableViewCell::deleteConfirmationPressed() {
    if (!confirm_) return;
    if (commit_) commit_(*this, CellEditingStyle::Delete);
}

void TableViewCell::showDeleteConfirmation(Badge<TableView>, bool show) { setDeleteConfirmationShown(show); }

// confirm_ is both the button and the record that it is showing. The first test also guarantees
// that it is not null when the button is removed.
void TableViewCell::setDeleteConfirmationShown(bool show) {
    if (show == (confirm_ != nullptr)) return;
    if (show) {
        auto b = std::make_shared<DeleteButton>();
        b->addAction(TouchUpInside, [this](Control&) { deleteConfirmationPressed(); });
        confirm_ = b;
        addSubview(b);
    } else {
        confirm_->removeFromSuperview();
        confirm_.reset();
    }
    if (editControl_) static_cast<EditControl*>(editControl_.get())->rotated = show;
    if (editControl_) editControl_->setNeedsDisplay();
    setNeedsLayout();
}

// Rebuilding replaces the background views, so it is done only if one of the four values differs;
// repeating the same style costs little.
void TableViewCell::setTableStyle(Badge<TableView>, bool grouped, GroupedPosition pos, const Color& separator, bool separators) {
    bool changed = grouped != grouped_ || pos != position_ || separator != separator_ || separators != separators_;
    grouped_ = grouped;
    position_ = pos;
    separator_ = separator;
    separators_ = separators;
    if (changed) {
        makeDefaultBackgrounds();
        setNeedsLayout();
        setNeedsDisplay();
    }
}

// Works inward from the right edge: Delete button, then accessory, then content. In a grouped row
// of 320 by 44 with a chevron, right goes from 310 to 280 and the content is 280 wide. With no
// accessory the pad is added back and the content spans all 320.
void TableViewCell::layoutSubviews() {
    Rect b = bounds();
    double w = b.width(), h = b.height();
    double pad = grouped_ ? kGroupedInset : 0;
    if (background_) background_->setFrame(Rect(0, 0, w, h));
    if (selectedBackground_) selectedBackground_->setFrame(Rect(0, 0, w, h));
    double indent = editing_ && indentWhileEditing_ && editingStyle_ != CellEditingStyle::None ? 32 : 0;
    if (editControl_) editControl_->setFrame(Rect(pad, 0, 32, h));
    double right = w - pad;
    if (confirm_) {
        // In a plain row of 320 by 44 the button is at x 246, y 7, and the content then ends at
        // 242, leaving a gap of 4.
        Rect cf(right - 10 - 64, std::round((h - 30) / 2), 64, 30);
        confirm_->setFrame(cf);
        right = cf.x() - 4;
    }
    // Accessories give way to editing and to the Delete button; draw repeats this test for the
    // built-in mark, so the two must change together.
    bool showAccessory = !editing_ && !confirm_;
    if (accessory_) {
        accessory_->setHidden(!showAccessory);
        Rect af = accessory_->frame();
        af.origin = {right - 10 - af.width(), std::round((h - af.height()) / 2)};
        accessory_->setFrame(af);
        if (showAccessory) right = af.x();
    } else if (accessoryType_ != CellAccessoryType::None && showAccessory) {
        right -= 30;
    }
    content_->setFrame(Rect(indent, 0, std::max(0.0, right - indent + (accessory_ || accessoryType_ != CellAccessoryType::None || confirm_ ? 0 : pad)), h));
    // Built-in parts by style.
    double x = pad + 10;
    // An image 29 wide in a plain row gets the frame from 5 to 39, and the text starts at 44.
    if (image_ && image_->image()) {
        double iw = image_->image()->width();
        image_->setFrame(Rect(pad + 5, 0, iw + 5, h));
        x = pad + iw + 15;
    }
    double cw = content_->frame().width() - x - 5;
    if (text_ && !detail_) text_->setFrame(Rect(x, 0, cw, h));
    if (text_ && detail_) {
        switch (style_) {
            case TableViewCellStyle::Subtitle:
                // At height 44 the title runs from 2 to 26 and the detail from 22 to 40; the
                // frames overlap by 4 points.
                text_->setFrame(Rect(x, 2, cw, std::round(h * 0.55)));
                detail_->setFrame(Rect(x, std::round(h * 0.55) - 2, cw, std::round(h * 0.4)));
                break;
            case TableViewCellStyle::Value1:
            case TableViewCellStyle::Value2:
            default:
                // The labels share the width 55 to 45, side by side at full height.
                text_->setFrame(Rect(x, 0, cw * 0.55, h));
                detail_->setFrame(Rect(x + cw * 0.55, 0, cw * 0.45, h));
                break;
        }
    }
}

void TableViewCell::draw(gfx::Context& ctx, const Rect& b) {
    // Plain rows only: a grouped row gets its lines from the stroke of its background. At height
    // 44 the line fills 43 to 44.
    if (!grouped_ && separators_ && !separator_.isClear())
        ctx.fillRect(Rect(b.x(), b.maxY() - 1, b.width(), 1), separator_);
    if (accessoryType_ != CellAccessoryType::None && !accessory_ && !editing_ && !confirm_) {
        double pad = grouped_ ? kGroupedInset : 0;
        // Centres the mark 5 points right of the middle of the 30-point strip that layout keeps
        // free: in a plain row 320 wide the strip starts at 290 and cx is 300.
        double cx = b.maxX() - pad - 20, cy = b.midY();
        bool on = (selected_ || highlighted_) && selectionStyle_ != CellSelectionStyle::None;
        ctx.beginPath();
        if (accessoryType_ == CellAccessoryType::Checkmark) {
            ctx.moveTo({cx - 7, cy});
            ctx.lineTo({cx - 2, cy + 5});
            ctx.lineTo({cx + 7, cy - 7});
            ctx.setColor(on ? Color::whiteColor() : Color::rgb(50, 79, 133));
            ctx.setLineWidth(3);
        } else {
            // Every type other than Checkmark gets this chevron.
            ctx.moveTo({cx - 3, cy - 6});
            ctx.lineTo({cx + 3, cy});
            ctx.lineTo({cx - 3, cy + 6});
            ctx.setColor(on ? Color::whiteColor() : Color::rgb(128, 128, 128));
            ctx.setLineWidth(2.5);
        }
        ctx.stroke();
    }
}

}  // namespace kvn::ui
