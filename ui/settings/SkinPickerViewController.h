#pragma once
// The skin picker: every skin the skin manager found, as boxes of four a row
// in a scrolling grid, the current one framed. Choosing a box makes its skin
// current at once; the views that follow "newSkin" change with it, and the
// core stores the choice. The picker itself stores nothing. Main loop only.
#include <memory>
#include <vector>

#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "ui/settings/SkinPreviewBox.h"

namespace kvn {

class SkinPickerViewController : public ui::ViewController, public SkinPreviewBoxDelegate {
public:
    SkinPickerViewController();

    void loadView() override;
    void viewDidAppear(bool animated) override;
    // Moves the selection frame onto the box (fading in).
    void skinSelected(SkinPreviewBox* box) override;

    const std::shared_ptr<ui::ImageView>& skinSelection() const { return skinSelection_; }
    const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::vector<std::shared_ptr<SkinPreviewBox>>& boxes() const { return boxes_; }

private:
    std::shared_ptr<ui::ImageView> skinSelection_;
    std::shared_ptr<ui::ScrollView> scrollView_;
    std::vector<std::shared_ptr<SkinPreviewBox>> boxes_;
};

}  // namespace kvn
