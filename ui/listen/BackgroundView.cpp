/*
 * Stacks three skin images into a dial and places the arrow for a station's index. arrowXFor()
 * computes the position, and recalcPositionWithCurrIndex() applies it at once or through
 * animateArrow(). A skin notification reloads the images and places the arrow again.
 */
#include "ui/listen/BackgroundView.h"

#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animation.h"
#include "skins/SkinImage.h"

namespace kvn {

namespace {
ui::ImageViewRef imageViewAtOrigin(const std::string& file) {
    auto v = std::make_shared<ui::ImageView>(skinImage(file));
    v->setUserInteractionEnabled(false);
    return v;
}
}  // namespace

BackgroundView::BackgroundView() : ui::View(ui::Rect(0, 0, 320, 331)) {
    bckView_ = imageViewAtOrigin("bck1.png");
    arrowView_ = imageViewAtOrigin("bckcursor.png");
    frequencyView_ = imageViewAtOrigin("bck2.png");
    addSubview(bckView_);
    addSubview(arrowView_);
    addSubview(frequencyView_);
    // The dial starts invisible and shows once its alpha is raised.
    setAlpha(0);
    skinChanged_ = ObserverToken("newSkin", nullptr, [this] { skinChanged(); });
}

int BackgroundView::arrowXFor(int i, int n, double arrowWidth) {
    // Single precision and a cut toward zero, as the dial has always placed it.
    const float span = 320.0f - float(arrowWidth);
    float x;
    // With 5 stations and a 20-point arrow the span is 300, so station 2 stands at 1 * 300 / 4 =
    // 75. A single station is handled apart because n - 1 would be zero; it gets 300 / 2 = 150.
    if (n != 1) {
        x = float(i - 1) * span / float(n - 1);
    } else {
        const float step = span / 2.0f;
        x = i == 1 ? step : float(i - 1) * step;
    }
    return int(std::trunc(x));
}

void BackgroundView::recalcPositionWithCurrIndex(int index, int count, bool animating) {
    const int x = arrowXFor(index, count, arrowView_->frame().size.width);
    if (animating) {
        // The target x is fixed now but applied in a later main-loop turn, and the dial may be
        // gone by then.
        std::weak_ptr<View> weak = weak_from_this();
        postToMain([weak, x] {
            if (auto me = std::static_pointer_cast<BackgroundView>(weak.lock())) me->animateArrow(x);
        });
        return;
    }
    ui::Rect f = arrowView_->frame();
    f.origin.x = x;
    arrowView_->setFrame(f);
}

void BackgroundView::animateArrow(double x) {
    ui::Animation::begin("animateArrow");
    ui::Animation::setDuration(0.5);
    ui::Rect f = arrowView_->frame();
    f.origin.x = x;
    arrowView_->setFrame(f);
    ui::Animation::commit();
}

void BackgroundView::skinChanged() {
    bckView_->setImage(skinImage("bck1.png"));
    ImageRef arrow = skinImage("bckcursor.png");
    arrowView_->setImage(arrow);
    if (arrow) {
        ui::Rect f = arrowView_->frame();
        // Resized before the recalculation below, which reads the arrow's width from this frame.
        arrowView_->setFrame(ui::Rect(f.origin.x, f.origin.y, arrow->width(), arrow->height()));
    }
    frequencyView_->setImage(skinImage("bck2.png"));
    if (delegate_) recalcPositionWithCurrIndex(delegate_->stationIndex(), delegate_->stationCount(), false);
}

}  // namespace kvn
