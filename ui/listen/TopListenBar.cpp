/*
 * Lays out a 320 x 38 bar around the centre line y = 19 and recomputes its parts from the current
 * station. setStation refreshes all three areas but observes only the listener count, so after a
 * change of bitrate or favourite state on the same station the matching update method has to be
 * called. Each update measures its text first and then places the icon, touch area or glow from
 * the result. Taps go to the delegate and are dropped while there is none.
 */
#include "ui/listen/TopListenBar.h"

#include <cmath>

#include "core/AppCore.h"
#include "platform/graphics/Text.h"
#include "skins/SkinImage.h"
#include "ui/widgets/GlowButton.h"
#include "ui/listen/PeoplesButton.h"

namespace kvn {

namespace {
const ui::LabelStyle kBarText =
    ui::LabelStyle("TrebuchetMS-Bold", 11).color(ui::Color{0.725, 0.725, 0.725, 1.0}).align(ui::TextAlignment::Right);

ui::Size textSize(const std::string& t) { return gfx::text::sizeOfLine(t, kBarText.font); }
double textWidth(const std::string& t) { return textSize(t).width; }

// A bar's child that only shows something.
ui::LabelRef barLabel(const std::string& text) {
    auto l = std::make_shared<ui::Label>(ui::Rect(), kBarText, text);
    l->setUserInteractionEnabled(false);
    return l;
}

// Keeps the view's size, sets its left edge and centres it on the bar's middle line: a height of
// 10 gives a top of 14.
void centreVertically(const ui::ViewRef& v, double leftX) {
    const ui::Rect f = v->frame();
    v->setFrame(ui::Rect(leftX, 19 - f.size.height / 2, f.size.width, f.size.height));
}
}  // namespace

TopListenBar::TopListenBar() : ui::View(ui::Rect(0, 0, 320, 38)) {
    setBackgroundColor(ui::Color::clear());

    kbpsLabel_ = barLabel("0");
    const ui::Size zero = textSize("0");
    kbpsLabel_->setFrame(ui::Rect(26, 19 - zero.height / 2, zero.width, zero.height));
    addSubview(kbpsLabel_);

    kbpsIcon_ = add<ui::ImageView>(skinImage("ico-kbps.png"));
    // The icon follows the label's right edge, so the label must have its frame by now.
    centreVertically(kbpsIcon_, kbpsLabel_->frame().maxX());

    kbpsBtn_ = add<PeoplesButton>();
    kbpsBtn_->setCenter(kbpsLabel_->center());
    kbpsBtn_->addTarget([this] { bitRateIconAction(); });

    bitglowView_ = add<ui::ImageView>(skinImage("bitglow.png"));
    bitglowView_->setCenter(kbpsLabel_->center());

    favoritesButton_ = add<FavoriteButton>(skinImage("ico-addfav0.png"));
    favoritesButton_->setCenter(ui::Point(160, 19));
    favoritesButton_->addTarget([this] { favoritesIconAction(); });

    peoplesIcon_ = add<ui::ImageView>(skinImage("ico-peoples.png"));
    peoplesIcon_->setCenter(ui::Point(289, 19));

    peopleLabel_ = barLabel("");
    const ui::Size empty = textSize("");
    peopleLabel_->setFrame(ui::Rect(284 - empty.width, 19 - empty.height / 2, empty.width, empty.height));
    addSubview(peopleLabel_);

    peoplesBtn_ = add<PeoplesButton>();
    // Gives the touch area its size and place. It touches the label, icon and button, so it can
    // run only once all three exist.
    updateListenersIcon();
    peoplesBtn_->addTarget([this] { listenersIconAction(); });
}

void TopListenBar::setStation(const StationRef& station) {
    // Setting the same station again does nothing, not even a refresh.
    if (station == station_) return;
    // The old subscription ends before the station changes, so a late count from the previous
    // station cannot redraw the bar.
    listenersChanged_.reset();
    station_ = station;
    updateListenersIcon();
    updateBitRateIcon();
    updateFavoritesIcon();
    if (station_)
        listenersChanged_ = ObserverToken(Station::kNewListenersCountNotification, station_.get(),
                                          [this] { updateListenersIcon(); });
}

void TopListenBar::updateBitRateIcon() {
    // Without a station, or with a choice outside the list, the bar shows
    // "0 " and no glow rather than reading past the list.
    const std::vector<BitRateRef> none;
    const auto& rates = station_ ? station_->bitrates() : none;
    const int current = station_ ? station_->currentBitrate() : -1;
    const bool valid = !rates.empty() && current >= 0 && current < int(rates.size());

    std::string text;
    // The trailing space is part of the measured width and forms the gap before the icon. At most
    // the first two bitrates are named.
    if (!valid) text = "0 ";
    else if (rates.size() < 2) text = rates[0]->bitrateName() + " ";
    else text = rates[0]->bitrateName() + " / " + rates[1]->bitrateName() + " ";

    const ui::Size s = textSize(text);
    const ui::Rect lf = kbpsLabel_->frame();
    kbpsLabel_->setFrame(ui::Rect(lf.origin.x, lf.origin.y, s.width, s.height));
    kbpsLabel_->setText(text);

    centreVertically(kbpsIcon_, kbpsLabel_->frame().maxX());

    const double left = kbpsLabel_->frame().origin.x;
    // The touch area spans text and icon in whole points. With left = 26 and the icon ending at
    // 97.6, span is 71, 71 / 2 gives 35 and the centre lies at 61.
    const int span = int(kbpsIcon_->frame().maxX() - left);
    kbpsBtn_->update(span, ui::Point(span / 2 + left, 19));
    // With a single bitrate there is nothing to choose, so the area takes no taps.
    kbpsBtn_->setUserInteractionEnabled(station_ && rates.size() > 1);

    bitglowView_->setHidden(!valid);
    if (!valid) return;
    const double x0 = std::trunc(left);
    double x;
    // Puts the glow under the middle of the chosen name. If "64" is 14 wide, "64 / " 26 and the
    // second name 20, the glow is at 26 + 7 = 33 for the first and 26 + 26 + 10 = 62 for the
    // second.
    if (current == 0) x = x0 + textWidth(rates[0]->bitrateName()) / 2;
    else x = x0 + textWidth(rates[0]->bitrateName() + " / ") + textWidth(rates[1]->bitrateName()) / 2;
    bitglowView_->setCenter(ui::Point(std::trunc(x), kbpsLabel_->center().y));
}

void TopListenBar::updateListenersIcon() {
    // Custom stations show no listener count. The three views leave the bar but stay alive in
    // their members, ready to be added again.
    if (station_ && station_->custom()) {
        peopleLabel_->removeFromSuperview();
        peoplesIcon_->removeFromSuperview();
        peoplesBtn_->removeFromSuperview();
        return;
    }
    for (const ui::ViewRef& v : {ui::ViewRef(peopleLabel_), ui::ViewRef(peoplesIcon_), ui::ViewRef(peoplesBtn_)})
        if (v->superview() != this) {
            // setAlpha reaches only current subviews, so a view that was out of the bar may have
            // missed a change and takes the bar's opacity now.
            v->setAlpha(alpha());
            addSubview(v);
        }
    const std::string text = std::to_string(station_ ? station_->listenersCount() : 0) + " ";
    const ui::Size s = textSize(text);
    peopleLabel_->setText(text);
    // The text grows to the left from a fixed right edge at 284. A width of 30 gives left = 254, a
    // span of 294 - 254 = 40 and a touch centre at 274.
    peopleLabel_->setFrame(ui::Rect(284 - s.width, 19 - s.height / 2, s.width, s.height));
    const double left = peopleLabel_->frame().origin.x;
    const int span = int(294 - left);
    peoplesBtn_->update(span, ui::Point(span / 2 + left, 19));
}

void TopListenBar::updateFavoritesIcon() {
    auto core = AppCore::existing();
    // Without a core or a station the bar shows the picture for a station that is not a favourite.
    const bool fav = core && station_ && core->isFavorite(station_);
    favoritesButton_->image()->setImage(skinImage(fav ? "ico-addfav0.png" : "ico-addfav1.png"));
}

void TopListenBar::setAlpha(double a) {
    for (const auto& v : subviews()) v->setAlpha(a);
    ui::View::setAlpha(a);
}

void TopListenBar::bitRateIconAction() {
    if (delegate_) delegate_->bitRateIconAction();
}

void TopListenBar::favoritesIconAction() {
    if (delegate_) delegate_->favoritesIconAction();
}

void TopListenBar::listenersIconAction() {
    if (delegate_) delegate_->listenersIconAction();
}

}  // namespace kvn
