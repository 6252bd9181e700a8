#pragma once
// The listening screen's carousel: one station panel per entry of the list
// the screen was entered with, on the pages of a paging scroll view over the
// dial, and the dial's arrow that marks the current page. A move (a swipe,
// previous or next) makes the target panel current at once and switches to
// its station only after it has stayed current for the enter-channel delay,
// so quick swipes over several panels start no stream per panel.
//
// Owned by the listening screen, which is its delegate. Main loop only.
#include <memory>
#include <vector>

#include "core/Station.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ScrollView.h"
#include "ui/listen/BackgroundView.h"
#include "ui/listen/StationWindow.h"
#include "ui/lists/StationList.h"

namespace kvn {

// What the carousel asks of its screen. Called on the main loop; the
// screen owns the carousel and outlives it.
class StationCarouselDelegate {
public:
    virtual ~StationCarouselDelegate() = default;
    // A move made this station's panel the current one; it is switched to
    // after the delay unless another move comes first.
    virtual void carouselMovedToStation(const StationRef& station) = 0;
    // The delay passed: switch to the station of the panel at onPosition
    // (0-based), whose page is now the current one.
    virtual void slideToStation(const StationRef& station, int onPosition) = 0;
    // Past the last panel: whether a further page of the category may be
    // loaded, and loading it.
    virtual bool canLoadNextPage() const = 0;
    virtual void loadStation() = 0;
    // The current panel's expansion animation ended.
    virtual void windowExpansionEnded() = 0;
};

class StationCarousel : public ui::ScrollViewDelegate,
                        public BackgroundViewDelegate,
                        public std::enable_shared_from_this<StationCarousel> {
public:
    static constexpr double kEnterChannelDelay = 1.0;
    static constexpr double kPageWidth = 320;

    // The carousel over the dial (its y and height); it places the dial's
    // arrow and answers the dial where the arrow stands.
    StationCarousel(std::shared_ptr<BackgroundView> dial, StationCarouselDelegate* delegate);
    ~StationCarousel() override;

    const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::vector<StationWindowRef>& windows() const { return windows_; }

    // The list the screen was entered with (setList: keeps the panels).
    const StationListRef& list() const { return list_; }
    void setList(const StationListRef& list) { list_ = list; }
    size_t listCount() const { return list_ ? list_->size() : 0; }
    // Whether the panels show the stations of l (as far as both reach).
    bool panelsMatch(const StationList& l) const;
    // reinitWindows: one panel per entry of the list, first to last.
    void reinitWindows();

    // 1-based page of the current station; 0 before the first entry.
    int stationIndex() const override { return stationIndex_; }
    // Whether previousPage and nextPage would move (or load the next page).
    bool canGoPrevious() const { return stationIndex_ > 1; }
    bool canGoNext() const;
    int stationCount() const override { return int(listCount()); }
    // Sets the current page and places the dial's arrow.
    void setStationIndex(int index);
    // The current page's panel, when there is one.
    StationWindow* currentPanel() const;
    // Shows the current page at once; the scroll this causes is no move.
    void showCurrentPage();
    // The arrow moves with an animation once the user has moved the
    // carousel; the screen turns it off when it goes.
    void setArrowAnimating(bool animating) { arrowAnimating_ = animating; }

    // previousTrackAction / nextTrackAction of the radio mode: one page
    // back or on (on the last page, the next page of the category).
    void previousPage();
    void nextPage();
    // The category's next page arrived: the carousel moves on to its first
    // station when a panel now follows the current one.
    void nextPageLoaded();

    // ---- scroll view delegate ------------------------------------------------------
    void scrollViewDidScroll(ui::ScrollView*) override;
    void scrollViewWillBeginDragging(ui::ScrollView*) override;
    void scrollViewDidEndDragging(ui::ScrollView*, bool willDecelerate) override;

private:
    void stationIndexChanged();
    void moveCarousel(bool forward);
    void startEnterChannelTimer();
    void stopEnterChannelTimer();
    void startEnterChannel(const StationWindowRef& panel);

    std::shared_ptr<BackgroundView> dial_;
    StationCarouselDelegate* delegate_;   // the screen, which owns the carousel
    std::shared_ptr<ui::ScrollView> scrollView_;
    StationListRef list_;
    std::vector<StationWindowRef> windows_;
    int stationIndex_ = 0;
    TimerRef enterChannelTimer_;
    bool next_ = false;
    bool pageControlUsed_ = false;
    bool arrowAnimating_ = false;
};

}  // namespace kvn
