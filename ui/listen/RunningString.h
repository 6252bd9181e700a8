#pragma once
// The now-playing strip: a band at the top of the application window in which
// one line of text scrolls endlessly from right to left. The text is drawn
// once into an image; two copies side by side move by two endless linear
// animations, so the text wraps around without a gap. A touch on the running
// strip goes to its delegate (the way back to the playing station).
// Main loop only.
#include <string>

#include "platform/foundation/Notifications.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace kvn {

class RunningStringDelegate {
public:
    virtual ~RunningStringDelegate() = default;
    virtual void runningStringTouchEnded() = 0;
};

class RunningString : public ui::View {
public:
    static constexpr double kSecondsPerPoint = 0.04;

    // initWithFrame:text: — the creator then puts it on the application
    // window with attachToWindow (again whenever it shows it).
    RunningString(const ui::Rect& frame, const std::string& text);

    // The width of the text image for a text of that measured width: a short
    // text fills the whole strip, a long one is followed by 40 points.
    static double imageWidthForTextWidth(double textWidth);

    void setText(const std::string& text);
    const std::string& text() const { return text_; }
    // Starts or restarts the scrolling from the left edge.
    void start();
    // Marks the strip not running and stops the motion: a strip out of sight
    // costs nothing.
    void stop();
    void returnedFromBackground();
    // Puts the strip on the application window, below everything else there
    // (none: the strip stays where it is).
    void attachToWindow(ui::Window* window);

    bool animating() const { return animating_; }
    void setAnimating(bool a) { animating_ = a; }
    RunningStringDelegate* delegate() const { return delegate_; }
    void setDelegate(RunningStringDelegate* d) { delegate_ = d; }

    ui::Size size() const { return size_; }
    const ImageRef& stringImage() const { return stringImage_; }
    const ui::ImageViewRef& st() const { return st_; }
    const ui::ImageViewRef& nd() const { return nd_; }

    void touchesBegan(const ui::Touch&) override {}
    void touchesEnded(const ui::Touch& t) override;

private:
    ui::Size size_;
    ImageRef stringImage_;
    ui::ImageViewRef st_, nd_;
    ui::ViewRef backView_;
    bool animating_ = false;
    RunningStringDelegate* delegate_ = nullptr;   // the listening screen, which clears it when it goes
    std::string text_;
    ObserverToken foreground_;
};

using RunningStringRef = std::shared_ptr<RunningString>;

}  // namespace kvn
