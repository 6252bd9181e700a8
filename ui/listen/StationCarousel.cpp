/*
 * Keeps a row of station panels, the dial's arrow and the delayed station switch in step. Arrow
 * buttons enter through nextPage() and previousPage(), swipes through scrollViewDidScroll(); both
 * end in startEnterChannelTimer(), which moves stationIndex_ at once and leaves the switch to a
 * timer. stationIndex_ is 1-based while windows_ is 0-based, so the current panel is
 * windows_[stationIndex_ - 1]. pageControlUsed_ makes the scroll callback ignore scrolling that is
 * not a fresh swipe.
 */
#include "ui/listen/StationCarousel.h"

#include <algorithm>
#include <cmath>

namespace kvn {

StationCarousel::StationCarousel(std::shared_ptr<BackgroundView> dial, StationCarouselDelegate* delegate)
    : dial_(std::move(dial)), delegate_(delegate) {
    const ui::Rect d = dial_->frame();
    scrollView_ = std::make_shared<ui::ScrollView>(ui::Rect(0, d.origin.y, 320, d.size.height));
    scrollView_->setPagingEnabled(true);
    scrollView_->setContentSize(scrollView_->frame().size);
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setDelegate(this);
    dial_->setDelegate(this);
}

// The scroll view and the dial are shared and may outlive the carousel, so their pointers back to
// it are cleared here.
StationCarousel::~StationCarousel() {
    stopEnterChannelTimer();
    scrollView_->setDelegate(nullptr);
    dial_->setDelegate(nullptr);
}

// ---- the panels ------------------------------------------------------------------------------

void StationCarousel::reinitWindows() {
    const size_t n = listCount();
    const ui::Size page = scrollView_->frame().size;
    scrollView_->setContentSize(ui::Size(n * page.width, page.height));
    for (const auto& w : windows_) w->removeFromSuperview();
    windows_.clear();
    const double dialHeight = dial_->frame().size.height;
    // The panels are held by the carousel, so a strong reference in their actions would form a
    // cycle and keep both alive.
    std::weak_ptr<StationCarousel> weak = weak_from_this();
    for (size_t i = 0; i < n; ++i) {
        auto panel = std::make_shared<StationWindow>(nullptr, StationWindowModeStation);
        panel->setAction([weak] {
            if (auto me = weak.lock()) me->delegate_->windowExpansionEnded();
        });
        scrollView_->addSubview(panel);
        const ui::Size s = panel->frame().size;
        // Centres the panel on its page in whole points: a 281-point panel at i = 2 gets x = 640 +
        // 19 = 659.
        panel->setFrame(ui::Rect(double(i) * kPageWidth + std::trunc((kPageWidth - s.width) * 0.5),
                                 std::trunc((dialHeight - s.height) * 0.5), s.width, s.height));
        panel->updateStation(list_->stationAt(i));
        windows_.push_back(panel);
    }
}

// Compares only the shared leading part, so a list that merely grew still matches, as does an
// empty one; a missing station on either side counts as a mismatch.
bool StationCarousel::panelsMatch(const StationList& l) const {
    const size_t n = std::min(windows_.size(), l.size());
    for (size_t i = 0; i < n; ++i) {
        StationRef a = l.stationAt(i);
        const StationRef& b = windows_[i]->station();
        if (!a || !b || a->objID() != b->objID()) return false;
    }
    return true;
}

StationWindow* StationCarousel::currentPanel() const {
    // setStationIndex() stores its value unchecked, so 0 or an index beyond the panels has to be
    // caught here.
    if (stationIndex_ < 1 || stationIndex_ > int(windows_.size())) return nullptr;
    return windows_[stationIndex_ - 1].get();
}

void StationCarousel::setStationIndex(int index) {
    stationIndex_ = index;
    stationIndexChanged();
}

void StationCarousel::stationIndexChanged() {
    dial_->recalcPositionWithCurrIndex(stationIndex_, int(listCount()), arrowAnimating_);
}

void StationCarousel::showCurrentPage() {
    // Set before the offset changes, because that change can call scrollViewDidScroll(), which
    // would take it for a swipe. It stays set until a drag ends.
    pageControlUsed_ = true;
    if (stationIndex_ >= 1) scrollView_->setContentOffset(ui::Point((stationIndex_ - 1) * kPageWidth, 0), false);
}

// ---- moves -----------------------------------------------------------------------------------

void StationCarousel::startEnterChannelTimer() {
    // Must run before stationIndex_ changes, while currentPanel() still finds the panel being
    // left.
    if (StationWindow* leaving = currentPanel()) leaving->miniActivityView()->stopAnimating();
    // From stationIndex_ 3, forward targets windows_[3], which is page 4, and back targets
    // windows_[1], page 2.
    const int target = next_ ? stationIndex_ : stationIndex_ - 2;
    if (target < 0 || target >= int(windows_.size())) return;
    StationWindowRef panel = windows_[target];
    stationIndex_ += next_ ? 1 : -1;
    stationIndexChanged();
    if (const StationRef& st = panel->station()) {
        st->downloadLogo();
        delegate_->carouselMovedToStation(st);
    }
    // Callers stop any earlier timer first, so just the last move's timer is pending. The weak
    // references let a timer that outlasts the carousel or its panel do nothing.
    std::weak_ptr<StationCarousel> weak = weak_from_this();
    std::weak_ptr<StationWindow> weakPanel = panel;
    enterChannelTimer_ = RunLoop::main().scheduleTimer(kEnterChannelDelay, false, [weak, weakPanel](Timer&) {
        auto me = weak.lock();
        auto p = weakPanel.lock();
        if (me && p) me->startEnterChannel(p);
    });
}

void StationCarousel::stopEnterChannelTimer() {
    if (enterChannelTimer_) enterChannelTimer_->invalidate();
    enterChannelTimer_.reset();
}

void StationCarousel::startEnterChannel(const StationWindowRef& panel) {
    enterChannelTimer_.reset();
    auto it = std::find(windows_.begin(), windows_.end(), panel);
    if (it == windows_.end() || !panel->station()) return;   // the panels were rebuilt meanwhile
    delegate_->slideToStation(panel->station(), int(it - windows_.begin()));
}

void StationCarousel::moveCarousel(bool forward) {
    stopEnterChannelTimer();
    arrowAnimating_ = true;
    pageControlUsed_ = true;
    next_ = forward;
    // Uses the index before startEnterChannelTimer() changes it: from page 3, forward scrolls to
    // 960 and back to 320. Callers have checked that the target panel exists.
    const double x = (forward ? stationIndex_ : stationIndex_ - 2) * kPageWidth;
    scrollView_->setContentOffset(ui::Point(x, 0), true);
    startEnterChannelTimer();
}

void StationCarousel::previousPage() {
    if (canGoPrevious()) moveCarousel(false);
}

bool StationCarousel::canGoNext() const {
    return int(windows_.size()) > stationIndex_ || (stationIndex_ >= 1 && delegate_->canLoadNextPage());
}

void StationCarousel::nextPage() {
    // The conditions mirror canGoNext(): with 5 panels, page 4 moves on, while page 5 asks the
    // screen to load more.
    if (int(windows_.size()) > stationIndex_) moveCarousel(true);
    else if (stationIndex_ >= 1 && delegate_->canLoadNextPage()) delegate_->loadStation();
}

void StationCarousel::nextPageLoaded() {
    // Rebuilding keeps stationIndex_, so with 20 panels grown to 40 and page 20 current, the move
    // goes to page 21. If the list did not grow, the carousel stays where it is.
    reinitWindows();
    if (int(windows_.size()) > stationIndex_ && stationIndex_ >= 1) moveCarousel(true);
}

// ---- touch -----------------------------------------------------------------------------------

void StationCarousel::scrollViewWillBeginDragging(ui::ScrollView*) { pageControlUsed_ = true; }

// Opens the gate once the finger lifts, so the scrolling that follows is judged by where the page
// settles and not by the drag itself.
void StationCarousel::scrollViewDidEndDragging(ui::ScrollView*, bool) { pageControlUsed_ = false; }

void StationCarousel::scrollViewDidScroll(ui::ScrollView* sv) {
    if (pageControlUsed_) return;
    const double w = sv->frame().size.width;
    // Rounds the offset to the nearest 0-based page: at width 320, x = 479 gives 1 and x = 480
    // gives 2.
    const int page = int(std::floor((sv->contentOffset().x - w * 0.5) / w)) + 1;
    const int cur = stationIndex_ - 1;
    if (page > cur) {
        stopEnterChannelTimer();
        arrowAnimating_ = true;
        if (int(windows_.size()) > stationIndex_) {
            next_ = true;
            startEnterChannelTimer();
        }
        // Closes the gate after one move, so the remaining scroll callbacks of this swipe cannot
        // start another.
        pageControlUsed_ = true;
    } else if (page >= 0 && page < cur) {
        stopEnterChannelTimer();
        arrowAnimating_ = true;
        if (stationIndex_ > 1) {
            next_ = false;
            startEnterChannelTimer();
        }
        pageControlUsed_ = true;
    } else if (int(windows_.size()) <= stationIndex_ && delegate_->canLoadNextPage()) {
        // Reached on the last panel when the scroll has not crossed to another page; closing the
        // gate first keeps one swipe from requesting the page repeatedly.
        pageControlUsed_ = true;
        delegate_->loadStation();
    }
}

}  // namespace kvn
