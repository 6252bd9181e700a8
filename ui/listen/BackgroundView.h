#pragma once
// The dial behind the station carousel: a back image, an arrow that marks the
// current station's place in the list like the needle of a frequency scale,
// and a front scale image over the arrow, all from the current skin.
// Main loop only.
#include "platform/foundation/Notifications.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

namespace kvn {

// Where the arrow stands: the 1-based index of the current station and the
// number of stations (the carousel of the listening screen answers).
class BackgroundViewDelegate {
public:
    virtual ~BackgroundViewDelegate() = default;
    virtual int stationIndex() const = 0;
    virtual int stationCount() const = 0;
};

class BackgroundView : public ui::View {
public:
    BackgroundView();

    // The arrow's x for the 1-based index among count stations with an arrow
    // w points wide (first station: left edge, last: right edge, a single
    // station: the middle).
    static int arrowXFor(int index, int count, double arrowWidth);
    // recalcPositionWithCurrIndex:andCount:animating:
    void recalcPositionWithCurrIndex(int index, int andCount, bool animating);
    // Moves the arrow to x in 0.5 s.
    void animateArrow(double x);
    // Reloads the images and places the arrow again for the delegate's
    // station (none: the arrow keeps its place).
    void skinChanged();
    // The delegate must outlive the dial or clear itself.
    void setDelegate(BackgroundViewDelegate* d) { delegate_ = d; }

    const ui::ImageViewRef& bckView() const { return bckView_; }
    const ui::ImageViewRef& arrowView() const { return arrowView_; }
    const ui::ImageViewRef& frequencyView() const { return frequencyView_; }

private:
    ui::ImageViewRef bckView_;
    ui::ImageViewRef arrowView_;
    ui::ImageViewRef frequencyView_;
    BackgroundViewDelegate* delegate_ = nullptr;
    ObserverToken skinChanged_;
};

}  // namespace kvn
