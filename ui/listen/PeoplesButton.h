#pragma once
// An invisible touch area of the station bar whose glow flashes when it is
// touched and whenever its text is updated. Main loop only.
#include <functional>

#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"

namespace kvn {

class PeoplesButton : public ui::ImageView {
public:
    PeoplesButton();

    // addTarget:action: — the function stands for target and selector.
    void addTarget(std::function<void()> action) { action_ = std::move(action); }

    // update:center: — fits the glow to a text n points wide, centres the
    // button on c and flashes it.
    void update(int width, ui::Point center);
    // The glow lights up and fades out in 0.3 s.
    void blink();

    const ui::ImageViewRef& view() const { return view_; }

    void touchesBegan(const ui::Touch& t) override;
    void touchesEnded(const ui::Touch& t) override;
    void touchesCancelled(const ui::Touch& t) override;

private:
    std::function<void()> action_;
    ui::ImageViewRef view_;
    ImageRef glow_;
};

}  // namespace kvn
