#pragma once
// One skin in the skin picker: a 78 by 85 box with the skin's thumbnail.
// A touch that ends on the box tells the delegate (the frame moves there) and
// makes the skin current at once. A drag taken by the picker's scroll view
// cancels the touch, so it chooses nothing. Main loop only.
#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"
#include "skins/Skin.h"

namespace kvn {

class SkinPreviewBox;

// Told when a box is chosen (the skin picker).
class SkinPreviewBoxDelegate {
public:
    virtual ~SkinPreviewBoxDelegate() = default;
    virtual void skinSelected(SkinPreviewBox* box) = 0;
};

class SkinPreviewBox : public ui::View {
public:
    static constexpr double kWidth = 78;
    static constexpr double kHeight = 85;

    // initWithSkin:position:
    SkinPreviewBox(SkinRef skin, ui::Point position);

    const SkinRef& skin() const { return skin_; }
    void setSkin(const SkinRef& s) { skin_ = s; }
    std::shared_ptr<SkinPreviewBoxDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<SkinPreviewBoxDelegate>& d) { delegate_ = d; }

    void touchesEnded(const ui::Touch& t) override;

private:
    SkinRef skin_;
    std::weak_ptr<SkinPreviewBoxDelegate> delegate_;  // the picker owns the box
    std::shared_ptr<ui::ImageView> thumbView_;
};

}  // namespace kvn
