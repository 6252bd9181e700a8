#pragma once
// A one-line text field: focus, placeholder, typing and pasting, the Return
// key calling the delegate, a number-pad hint (only digits are typed), and
// every edit offered to shouldChangeCharacters with its range in UTF-16 code
// units (as the platform counts) and the replacement text.
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"

namespace kvn::ui {

struct TextRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

namespace utf16 {
size_t length(const std::string& utf8);
// Byte offset of a UTF-16 index (clamped to the text's end).
size_t byteOffset(const std::string& utf8, size_t index16);
std::string replace(const std::string& utf8, TextRange r, const std::string& replacement);
}  // namespace utf16

class TextField;

// Must outlive the field or clear itself.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField*) { return true; }
    virtual void textFieldDidBeginEditing(TextField*) {}
    virtual bool textFieldShouldEndEditing(TextField*) { return true; }
    virtual void textFieldDidEndEditing(TextField*) {}
    virtual bool shouldChangeCharacters(TextField*, TextRange, const std::string& /*replacement*/) { return true; }
    virtual bool textFieldShouldReturn(TextField*) { return true; }
};

enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class KeyboardType { Default, NumberPad, URL, Email, Numbers };
enum class ReturnKeyType { Default, Go, Next, Done, Search };

class TextField : public Control, public TextInput {
public:
    explicit TextField(const Rect& frame = Rect());
    ~TextField() override;

    const std::string& text() const { return text_; }
    void setText(const std::string& t);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& p) { placeholder_ = p; setNeedsDisplay(); }
    void setFont(const Font& f) { font_ = f; setNeedsDisplay(); }
    const Font& font() const { return font_; }
    void setTextColor(const Color& c) { color_ = c; setNeedsDisplay(); }
    void setTextAlignment(TextAlignment a) { align_ = a; setNeedsDisplay(); }
    void setBorderStyle(TextBorderStyle b) { border_ = b; setNeedsDisplay(); }
    void setKeyboardType(KeyboardType k) { keyboard_ = k; }
    KeyboardType keyboardType() const { return keyboard_; }
    void setReturnKeyType(ReturnKeyType r) { returnKey_ = r; }
    ReturnKeyType returnKeyType() const { return returnKey_; }
    void setSecureTextEntry(bool s) { secure_ = s; setNeedsDisplay(); }
    void setClearsOnBeginEditing(bool c) { clearsOnBegin_ = c; }
    void setDelegate(TextFieldDelegate* d) { delegate_ = d; }
    TextFieldDelegate* delegate() const { return delegate_; }
    void setBackgroundImage(const ImageRef& img) { background_ = img; setNeedsDisplay(); }

    bool becomeFirstResponder();
    bool resignFirstResponder() override;
    bool isFirstResponder() const { return Application::shared().firstResponder() == this; }
    bool isEditing() const { return editing_; }
    // Caret position in UTF-16 units.
    size_t caret() const { return caret_; }
    void setCaret(size_t c);

    // TextInput: typing and keys from the host.
    void insertText(const std::string& utf8) override;
    void keyPressed(Key k) override;
    // Offers the edit to the delegate; true when applied.
    bool replaceRange(TextRange r, const std::string& replacement);

    void touchesEnded(const Touch& t) override;
    void draw(gfx::Context& ctx, const Rect& r) override;

private:
    std::string text_, placeholder_;
    Font font_ = Font::system(17);
    Color color_ = Color::black();
    TextAlignment align_ = TextAlignment::Left;
    TextBorderStyle border_ = TextBorderStyle::None;
    KeyboardType keyboard_ = KeyboardType::Default;
    ReturnKeyType returnKey_ = ReturnKeyType::Default;
    bool secure_ = false, clearsOnBegin_ = false, editing_ = false;
    TextFieldDelegate* delegate_ = nullptr;  // not owned
    ImageRef background_;
    size_t caret_ = 0;
};

using TextFieldRef = std::shared_ptr<TextField>;

}  // namespace kvn::ui
