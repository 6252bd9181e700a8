/*
 * Shows a spinner while the first page of the tapped category is fetched, then pushes the station
 * list. loadView builds the spinner and blocks the window's touches, the first viewDidAppear sends
 * the request, and loadStationCompleted unblocks the touches and moves on. The touches are turned
 * back on for whichever way the reply ends, so the window doesn't stay locked.
 */
#include "ui/lists/PreloaderController.h"

#include "core/AppCore.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "ui/lists/ChannelTableViewController.h"
#include "ui/lists/ListenScreenLink.h"

namespace kvn {

PreloaderController::PreloaderController(std::shared_ptr<ChannelTableViewController> channelTable)
    : channelTable_(std::move(channelTable)) {
    setTitle("");
}

void PreloaderController::loadView() {
    auto v = std::make_shared<ui::View>(ui::Rect(5, 0, 320, 368));
    v->setBackgroundColor(ui::Color::clear());
    setView(v);
    activityView_ = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::White);
    activityView_->setCenter(ui::Point{v->bounds().midX(), v->bounds().midY()});
    activityView_->setAutoresizesFlexibleHeight(false);
    v->addSubview(activityView_);
    activityView_->startAnimating();
    ui::Application::shared().setKeyWindowTouchesEnabled(false);
}

void PreloaderController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    // The screen can appear again, for instance when the user comes back from the station list;
    // the flag keeps that from sending a second request.
    if (!requested_) {
        // One request per screen: page 1 of the category being opened (the
        // one tapped last), whose stations its reply brings.
        requested_ = true;
        auto core = AppCore::instance();
        auto cats = core->categories();
        int index = core->indexSelectedCell();
        // An index beyond the current categories, say 7 when there are 5, gives a null category
        // instead of reading past the end.
        CategoryRef cat = index >= 0 && index < int(cats.size()) ? cats[size_t(index)] : nullptr;
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        // The category is captured with the request, so the reply fills the one asked for even if
        // the selected index changes meanwhile. The weak pointer lets the screen go away while the
        // request runs.
        ChannelTableViewController::requestPage(cat, 1, [weak, cat](const std::optional<Value>& reply) {
            if (auto me = std::static_pointer_cast<PreloaderController>(weak.lock())) {
                me->loadStationCompleted(reply, cat);
            } else {
                // The screen is gone: give the window its touches back all the same.
                ui::Application::shared().setKeyWindowTouchesEnabled(true);
                ChannelTableViewController::showNetworkActivityFromCount();
            }
        });
    }
    showNowPlayingIfPlaying(listenScreenLink(), NowPlayingStrip::AtOnce);
}

void PreloaderController::loadStationCompleted(const std::optional<Value>& reply, const CategoryRef& category) {
    ui::Application::shared().setKeyWindowTouchesEnabled(true);
    if (activityView_) activityView_->stopAnimating();
    ChannelTableViewController::showNetworkActivityFromCount();
    // Touches and spinner are settled before this test, so after an unusable reply the user can
    // still leave the screen.
    if (!ChannelTableViewController::applyPageReply(reply, category)) return;
    if (channelTable_->category() != category) channelTable_->setCategory(category);
    if (auto nav = navigationController()) nav->pushViewController(channelTable_, false);
}

}  // namespace kvn
