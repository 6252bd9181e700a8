/*
 * Keeps a line of text as UTF-8 while counting the caret and edit ranges in UTF-16 units; the
 * utf16 helpers translate between the two. Typed text, pasting and the deleting keys go through
 * replaceRange, which asks the delegate, changes the text, moves the caret and sends
 * EditingChanged. setText skips the delegate and sends no action. Focus is held in Application,
 * and insertText and keyPressed do nothing until becomeFirstResponder has set editing_.
 */
#include "platform/ui/TextField.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Text.h"

namespace kvn::ui {

namespace utf16 {

namespace {
// Length of the UTF-8 sequence starting with byte c, and its UTF-16 units.
size_t seqLen(unsigned char c) {
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xF0 >> 3 is 0x1E,
    // so four.
    if (c < 0x80) return 1;
    if ((c >> 5) == 0x6) return 2;
    if ((c >> 4) == 0xE) return 3;
    if ((c >> 3) == 0x1E) return 4;
    return 1;  // a stray byte counts as one unit
}
}  // namespace

size_t length(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        // The min keeps a sequence cut short at the end of the string from carrying i past it.
        size_t l = std::min(seqLen((unsigned char)s[i]), s.size() - i);
        // Four bytes encode a character outside the BMP, a surrogate pair in UTF-16: one letter
        // and one emoji are 5 bytes but 3 units.
        n += l == 4 ? 2 : 1;
        i += l;
    }
    return n;
}

// Walks whole sequences, so an index inside a surrogate pair yields the offset after that
// character: index 1 in a lone emoji gives 4.
size_t byteOffset(const std::string& s, size_t index16) {
    size_t n = 0, i = 0;
    while (i < s.size() && n < index16) {
        size_t l = std::min(seqLen((unsigned char)s[i]), s.size() - i);
        n += l == 4 ? 2 : 1;
        i += l;
    }
    return i;
}

std::string replace(const std::string& s, TextRange r, const std::string& rep) {
    // Both offsets are measured in the old text: "abc" with range {1, 1} and "XY" gives "aXYc".
    size_t a = byteOffset(s, r.location);
    size_t b = byteOffset(s, r.location + r.length);
    return s.substr(0, a) + rep + s.substr(b);
}

}  // namespace utf16

TextField::TextField(const Rect& frame) : Control(frame) {}

TextField::~TextField() {
    // Application must not go on pointing at a destroyed field. The delegate is not asked or told
    // here.
    if (Application::shared().firstResponder() == this) Application::shared().setFirstResponder(nullptr);
}

void TextField::setText(const std::string& t) {
    text_ = t;
    caret_ = utf16::length(text_);
    setNeedsDisplay();
}

void TextField::setCaret(size_t c) {
    caret_ = std::min(c, utf16::length(text_));
    setNeedsDisplay();
}

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    // The field's own delegate is asked first, so a refusal leaves the current responder focused.
    if (delegate_ && !delegate_->textFieldShouldBeginEditing(this)) return false;
    if (TextInput* other = Application::shared().firstResponder())
        if (!other->resignFirstResponder()) return false;
    Application::shared().setFirstResponder(this);
    editing_ = true;
    // Clearing happens before the caret is placed and does not pass through
    // shouldChangeCharacters.
    if (clearsOnBegin_) text_.clear();
    caret_ = utf16::length(text_);
    setNeedsDisplay();
    if (delegate_) delegate_->textFieldDidBeginEditing(this);
    sendActions(EditingDidBegin);
    return true;
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    if (delegate_ && !delegate_->textFieldShouldEndEditing(this)) return false;
    // Focus and editing_ are cleared before the callbacks, so a delegate that inspects this field
    // finds it already finished.
    Application::shared().setFirstResponder(nullptr);
    editing_ = false;
    setNeedsDisplay();
    if (delegate_) delegate_->textFieldDidEndEditing(this);
    sendActions(EditingDidEnd);
    return true;
}

bool TextField::replaceRange(TextRange r, const std::string& rep) {
    size_t len = utf16::length(text_);
    if (r.location > len) return false;
    // The delegate sees the clamped range: in "abc", {2, 5} becomes {2, 1}. A location past the
    // end was refused above, so the subtraction cannot wrap.
    r.length = std::min(r.length, len - r.location);
    if (delegate_ && !delegate_->shouldChangeCharacters(this, r, rep)) return false;
    text_ = utf16::replace(text_, r, rep);
    // The caret lands after the replacement; for a deletion that is the start of the range.
    caret_ = r.location + utf16::length(rep);
    setNeedsDisplay();
    sendActions(EditingChanged);
    return true;
}

void TextField::insertText(const std::string& utf8) {
    if (!editing_) return;
    std::string s;
    for (char c : utf8) {
        if (c == '\n' || c == '\r') {
            // Text before the break goes in first, so the delegate sees it when Return arrives:
            // "ab\ncd" inserts "ab", presses Return, then inserts "cd".
            if (!s.empty()) replaceRange({caret_, 0}, s);
            s.clear();
            keyPressed(Key::Return);
            continue;
        }
        // The number pad has digits only.
        if ((keyboard_ == KeyboardType::NumberPad) && !(c >= '0' && c <= '9')) continue;
        s += c;
    }
    if (!s.empty()) replaceRange({caret_, 0}, s);
}

void TextField::keyPressed(Key k) {
    if (!editing_) return;
    switch (k) {
        case Key::Backspace: {
            if (caret_ == 0) return;
            // Step back over one UTF-8 sequence; outside the BMP it is two units.
            size_t bc = utf16::byteOffset(text_, caret_);
            // Continuation bytes have 10 as their top bits, so the loop stops at a lead byte. For
            // a letter and an emoji with the caret at 3, bc is 5 and bs ends at 1: four bytes, two
            // units, range {1, 2}.
            size_t bs = bc;
            do {
                --bs;
            } while (bs > 0 && ((unsigned char)text_[bs] & 0xC0) == 0x80);
            size_t units = (bc - bs) == 4 ? 2 : 1;
            replaceRange({caret_ - std::min(units, caret_), std::min(units, caret_)}, "");
            break;
        }
        case Key::Delete: {
            size_t len = utf16::length(text_);
            if (caret_ >= len) return;
            size_t b = utf16::byteOffset(text_, caret_);
            // The caret is before the character here, so its lead byte alone tells whether one or
            // two units go.
            size_t units = ((unsigned char)text_[b] >> 3) == 0x1E ? 2 : 1;
            replaceRange({caret_, units}, "");
            break;
        }
        case Key::Left: setCaret(caret_ > 0 ? caret_ - 1 : 0); break;
        // No end check is needed: setCaret clamps to the text's length.
        case Key::Right: setCaret(caret_ + 1); break;
        case Key::Home: setCaret(0); break;
        case Key::End: setCaret(utf16::length(text_)); break;
        case Key::Return: {
            // The delegate may drop the last reference to the field while handling Return, and
            // sendActions still needs it afterwards.
            ViewRef keep = weak_from_this().lock();
            if (!delegate_ || delegate_->textFieldShouldReturn(this)) sendActions(EditingDidEndOnExit);
            break;
        }
        case Key::Paste: {
            std::string p = Application::shared().pasteboardString();
            // One line only: line breaks become spaces.
            std::replace(p.begin(), p.end(), '\n', ' ');
            std::replace(p.begin(), p.end(), '\r', ' ');
            if (!p.empty()) replaceRange({caret_, 0}, p);
            break;
        }
        case Key::Copy: Application::shared().setPasteboardString(text_); break;
        default: break;
    }
}

void TextField::touchesEnded(const Touch& t) {
    Control::touchesEnded(t);
    // Focus is taken when the finger lifts inside the field, not when it goes down.
    if (isEnabled() && bounds().contains(t.locationIn(this))) becomeFirstResponder();
}

void TextField::draw(gfx::Context& ctx, const Rect& b) {
    double inset = 2;
    switch (border_) {
        case TextBorderStyle::RoundedRect:
            ctx.beginPath();
            ctx.addRoundedRect(b.insetBy(0.5, 0.5), 7);
            ctx.setColor(Color::whiteColor());
            ctx.fillPreserve();
            ctx.setColor(Color::rgb(140, 140, 145));
            ctx.setLineWidth(1);
            ctx.stroke();
            inset = 8;
            break;
        case TextBorderStyle::Bezel:
            ctx.fillRect(b, Color::whiteColor());
            ctx.strokeRect(b, Color::rgb(110, 110, 115), 1);
            ctx.fillRect(Rect(b.x() + 1, b.y() + 1, b.width() - 2, 1), Color::rgb(190, 190, 195));
            inset = 6;
            break;
        case TextBorderStyle::Line:
            ctx.strokeRect(b, Color::black(), 1);
            inset = 4;
            break;
        case TextBorderStyle::None: break;
    }
    if (background_) ctx.drawImage(background_, b);
    Rect tr = b.insetBy(inset, 0);
    std::string shown = text_;
    if (secure_) {
        shown.clear();
        // One mark per UTF-16 unit, three bytes each, which is why the caret's prefix below is cut
        // at caret_ * 3: caret 2 takes 6 bytes.
        for (size_t i = 0, n = utf16::length(text_); i < n; ++i) shown += "\xE2\x80\xA2";
    }
    gfx::TextStyle st;
    st.font = font_;
    st.alignment = align_;
    st.lineBreak = gfx::LineBreak::Clip;
    ctx.save();
    ctx.clipToRect(tr.insetBy(-1, 0));
    double shift = 0;
    if (editing_) {
        std::string prefix = secure_ ? shown.substr(0, std::min(shown.size(), caret_ * 3))
                                     : shown.substr(0, utf16::byteOffset(shown, caret_));
        double cx = gfx::text::sizeOfLine(prefix, font_).width;
        double full = gfx::text::sizeOfLine(shown, font_).width;
        // Scrolls left-aligned text just enough to keep the caret 4 points inside the right edge:
        // with a width of 100 and cx at 130, shift is 34 and the caret shows at 96.
        if (align_ == TextAlignment::Left && cx > tr.width() - 4) shift = cx - (tr.width() - 4);
        double base = tr.x() - shift;
        if (align_ == TextAlignment::Center) base = tr.midX() - full / 2;
        if (align_ == TextAlignment::Right) base = tr.maxX() - full;
        double lh = gfx::text::lineHeight(font_);
        ctx.fillRect(Rect(std::round(base + cx), std::round(tr.midY() - lh / 2), 2, lh), Color::rgb(50, 110, 230));
    }
    // The test is for empty text, not for focus, so the placeholder stays visible while editing
    // until something is typed.
    if (shown.empty()) {
        st.color = Color::rgb(179, 179, 179);
        gfx::text::draw(ctx, placeholder_, tr, st);
    } else {
        st.color = color_;
        double full = gfx::text::sizeOfLine(shown, font_).width;
        if (full > tr.width()) {
            // Longer than the field: left-aligned, scrolled to the caret.
            st.alignment = TextAlignment::Left;
            // The rectangle is as wide as the whole line, so the field's clip does the cutting.
            gfx::text::draw(ctx, shown, Rect(tr.x() - shift, tr.y(), full + 2, tr.height()), st);
        } else {
            gfx::text::draw(ctx, shown, tr, st);
        }
    }
    ctx.restore();
}

}  // namespace kvn::ui
