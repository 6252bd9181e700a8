#pragma once
// Small controls: the on/off switch, the segmented control (also as a
// navigation title view), the activity indicator, the slider and the volume
// view bound to the audio output's volume, and the read-only text view.
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"

namespace kvn::ui {

class Switch : public Control {
public:
    explicit Switch(const Rect& frame = Rect(0, 0, 94, 27));
    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    void draw(gfx::Context& ctx, const Rect& r) override;

protected:
    void trackingEnded(bool inside, const Touch&) override;

private:
    bool on_ = false;
};

enum class SegmentedControlStyle { Plain, Bordered, Bar };

class SegmentedControl : public Control {
public:
    explicit SegmentedControl(const std::vector<std::string>& titles = {}, const Rect& frame = Rect());
    int numberOfSegments() const { return (int)titles_.size(); }
    void setTitle(const std::string& t, int segment);
    std::string titleForSegment(int segment) const;
    void setImage(const ImageRef& img, int segment);
    void insertSegment(const std::string& title, int at);
    // -1: none selected.
    int selectedSegmentIndex() const { return selected_; }
    void setSelectedSegmentIndex(int i);
    void setStyle(SegmentedControlStyle s) { style_ = s; setNeedsDisplay(); }
    void setTintColor(const Color& c) { tint_ = c; hasTint_ = true; setNeedsDisplay(); }
    void setMomentary(bool m) { momentary_ = m; }
    void draw(gfx::Context& ctx, const Rect& r) override;

protected:
    void trackingEnded(bool inside, const Touch& t) override;

private:
    std::vector<std::string> titles_;
    std::vector<ImageRef> images_;
    int selected_ = -1;
    SegmentedControlStyle style_ = SegmentedControlStyle::Plain;
    Color tint_;
    bool hasTint_ = false, momentary_ = false;
};

enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

class ActivityIndicator : public View {
public:
    explicit ActivityIndicator(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
    ~ActivityIndicator() override;
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    void setHidesWhenStopped(bool h);
    ActivityIndicatorStyle style() const { return style_; }
    void setStyle(ActivityIndicatorStyle s);
    void draw(gfx::Context& ctx, const Rect& r) override;

private:
    void startTimer();
    ActivityIndicatorStyle style_;
    bool animating_ = false, hidesWhenStopped_ = true;
    int phase_ = 0;
    TimerRef timer_;
};

class Slider : public Control {
public:
    explicit Slider(const Rect& frame = Rect(0, 0, 118, 23));
    double value() const { return value_; }
    void setValue(double v, bool animated = false);
    void setMinimumValue(double v) { min_ = v; setNeedsDisplay(); }
    void setMaximumValue(double v) { max_ = v; setNeedsDisplay(); }
    void setContinuous(bool c) { continuous_ = c; }
    void setMinimumTrackImage(const ImageRef& i) { minTrack_ = i; setNeedsDisplay(); }
    void setMaximumTrackImage(const ImageRef& i) { maxTrack_ = i; setNeedsDisplay(); }
    void setThumbImage(const ImageRef& i) { thumb_ = i; setNeedsDisplay(); }
    void touchesBegan(const Touch& t) override;
    void touchesMoved(const Touch& t) override;
    void touchesEnded(const Touch& t) override;
    void draw(gfx::Context& ctx, const Rect& r) override;

private:
    void track(const Touch& t);
    double value_ = 0, min_ = 0, max_ = 1;
    bool continuous_ = true;
    ImageRef minTrack_, maxTrack_, thumb_;
};

// The system volume control: a slider bound to the audio output's volume.
// The audio layer connects the binding; until then a plain setting is used.
class VolumeView : public View {
public:
    // Posted on the main loop (no object) after every volumeChanged, once the
    // sliders show the volume: for the program's other volume controls.
    static constexpr const char* kVolumeChangedNotification = "volumeViewVolumeChanged";
    explicit VolumeView(const Rect& frame = Rect(0, 0, 280, 23));
    ~VolumeView() override;
    Slider* slider() const { return slider_.get(); }
    // Binding (any thread may call volumeChanged; it moves to the main loop).
    static void setVolumeBinding(std::function<double()> get, std::function<void(double)> set);
    static double volume();
    static void setVolume(double v);
    static void volumeChanged();
    void layoutSubviews() override;

private:
    std::shared_ptr<Slider> slider_;
};

// A read-only text view: wrapped text, scrolling (or not) over its content height.
class TextView : public ScrollView {
public:
    explicit TextView(const Rect& frame = Rect());
    const std::string& text() const { return text_; }
    void setText(const std::string& t);
    void setFont(const Font& f);
    void setTextColor(const Color& c) { color_ = c; setNeedsDisplay(); }
    void setTextAlignment(TextAlignment a) { align_ = a; setNeedsDisplay(); }
    bool isEditable() const { return false; }
    void setEditable(bool) {}
    // The height the whole text takes (with the 8-point margins).
    double contentHeight() const;
    void setFrame(const Rect& f) override;
    void draw(gfx::Context& ctx, const Rect& r) override;

private:
    void updateContentSize();
    std::string text_;
    Font font_ = Font::system(17);
    Color color_ = Color::black();
    TextAlignment align_ = TextAlignment::Left;
};

}  // namespace kvn::ui
