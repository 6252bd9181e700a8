#pragma once
// The station bar above the carousel: the bitrate text with its icon and a
// glow under the chosen bitrate, the favourite button in the middle, and the
// listener count with its icon on the right. Its three touch areas hand the
// taps to its delegate, the listening screen. Main loop only.
#include <memory>

#include "core/Station.h"
#include "platform/foundation/Notifications.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace kvn {

class PeoplesButton;
class FavoriteButton;

class TopListenBarDelegate {
public:
    virtual ~TopListenBarDelegate() = default;
    virtual void bitRateIconAction() = 0;
    virtual void favoritesIconAction() = 0;
    virtual void listenersIconAction() = 0;
};

class TopListenBar : public ui::View {
public:
    TopListenBar();

    void setStation(const StationRef& station);
    const StationRef& station() const { return station_; }
    // The delegate must outlive the bar or clear itself.
    void setDelegate(TopListenBarDelegate* d) { delegate_ = d; }
    TopListenBarDelegate* delegate() const { return delegate_; }

    void updateBitRateIcon();
    void updateFavoritesIcon();
    void updateListenersIcon();
    // The bar and every one of its subviews take the opacity.
    void setAlpha(double a) override;

    void bitRateIconAction();
    void favoritesIconAction();
    void listenersIconAction();

    const ui::LabelRef& kbpsLabel() const { return kbpsLabel_; }
    const std::shared_ptr<PeoplesButton>& kbpsBtn() const { return kbpsBtn_; }
    const ui::ImageViewRef& kbpsIcon() const { return kbpsIcon_; }
    const ui::ImageViewRef& bitglowView() const { return bitglowView_; }
    const ui::LabelRef& peopleLabel() const { return peopleLabel_; }
    const std::shared_ptr<PeoplesButton>& peoplesBtn() const { return peoplesBtn_; }
    const ui::ImageViewRef& peoplesIcon() const { return peoplesIcon_; }
    const std::shared_ptr<FavoriteButton>& favoritesButton() const { return favoritesButton_; }

private:
    StationRef station_;
    TopListenBarDelegate* delegate_ = nullptr;
    ui::LabelRef kbpsLabel_;
    std::shared_ptr<PeoplesButton> kbpsBtn_;
    ui::ImageViewRef kbpsIcon_;
    ui::ImageViewRef bitglowView_;
    ui::LabelRef peopleLabel_;
    std::shared_ptr<PeoplesButton> peoplesBtn_;
    ui::ImageViewRef peoplesIcon_;
    std::shared_ptr<FavoriteButton> favoritesButton_;
    ObserverToken listenersChanged_;
};

}  // namespace kvn
