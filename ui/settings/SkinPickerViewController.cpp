/*
 * Lays the manager's skins out as a grid of preview boxes and marks one of them with a single
 * frame image. The frame is made in the constructor and placed by skinSelected, which serves both
 * the first marking in loadView and later touches reported by a box. The current skin is only read
 * here; the box itself changes it.
 */
#include "ui/settings/SkinPickerViewController.h"

#include "core/UiHooks.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Animation.h"
#include "skins/SkinImage.h"
#include "skins/SkinManager.h"
#include "ui/widgets/NowPlayingStrip.h"

namespace kvn {

namespace {
constexpr int kColumns = 4;
}

SkinPickerViewController::SkinPickerViewController() {
    setTitle(strings::localized("settingsDisplayStyleLabel"));
    // The frame keeps the image of the skin current now.
    skinSelection_ = std::make_shared<ui::ImageView>(skinImage("ico_skin_select.png"));
    skinSelection_->setUserInteractionEnabled(false);
}

void SkinPickerViewController::loadView() {
    auto root = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 368));
    setView(root);
    scrollView_ = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, 320, 368));
    root->addSubview(scrollView_);

    auto manager = skinManagerInUse();
    std::vector<SkinRef> skins = manager ? manager->skinsCollection() : std::vector<SkinRef>{};
    // Rounds up to whole rows: 9 skins give (9 + 3) / 4 = 3 rows, 255 points high, and no skins
    // give 0.
    int rows = (int(skins.size()) + kColumns - 1) / kColumns;
    scrollView_->setContentSize(ui::Size{320, SkinPreviewBox::kHeight * rows});

    auto self = std::static_pointer_cast<SkinPickerViewController>(shared_from_this());
    boxes_.clear();
    for (size_t i = 0; i < skins.size(); ++i) {
        ui::Point at{SkinPreviewBox::kWidth * double(i % kColumns), SkinPreviewBox::kHeight * double(i / kColumns)};
        auto box = std::make_shared<SkinPreviewBox>(skins[i], at);
        // The manager cannot be null here, since without one the list is empty and the loop does
        // not run.
        if (skins[i] == manager->currentSkin()) skinSelected(box.get());
        box->setDelegate(self);
        scrollView_->addSubview(box);
        boxes_.push_back(box);
    }
    // Added last so that the frame lies above the boxes.
    scrollView_->addSubview(skinSelection_);
}

void SkinPickerViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    showNowPlayingIfPlaying(NowPlayingStrip::AtOnce);
}

void SkinPickerViewController::skinSelected(SkinPreviewBox* box) {
    if (!box) return;
    skinSelection_->setAlpha(0);
    double w = 0, h = 0;
    if (ImageRef img = skinSelection_->image()) w = img->width(), h = img->height();
    // The offset of 5 matches the thumbnail's own inset in its box.
    skinSelection_->setFrame(ui::Rect(box->frame().x() + 5, box->frame().y() + 5, w, h));
    ui::Animation::animate(0.5, [this] { skinSelection_->setAlpha(1.0); });
}

}  // namespace kvn
