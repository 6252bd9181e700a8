/*
 * Lays out a station panel and plays its opening animation. The constructor builds the views,
 * sizes the text lines from the background image and ends with updateStation(), which fills them
 * in. makeExpansion() sets a small starting state and begins a chain in which each stop handler
 * starts the next stage: expansionPhase(), expansionEnd(), then afterExpansion(), which runs the
 * action. The panel must be owned by a shared_ptr before it expands, since the chain uses
 * shared_from_this().
 */
#include "ui/StationWindow.h"

#include <cmath>

#include "core/AppCore.h"
#include "core/Station.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Text.h"
#include "platform/ui/Animation.h"
#include "ui/GlowButton.h"
#include "skins/SkinImage.h"

namespace kvn {

StationWindow::StationWindow(std::shared_ptr<Station> station, StationWindowMode mode)
    : ui::View(ui::Rect(0, 0, 270, 114)), mode_(mode) {
    setUserInteractionEnabled(true);
    setBackgroundColor(ui::Color::clear());

    // The info panel always shows the default skin's background.
    ImageRef bck = mode == StationWindowModeInfo ? defaultSkinImage("window.png") : skinImage("window.png");
    // The background takes the image's own size, or 270 by 114 without an image, and the text
    // layout below follows from it through W and H.
    bckImageView_ = std::make_shared<ui::ImageView>(bck ? ui::Rect(0, 0, bck->width(), bck->height())
                                                        : ui::Rect(0, 0, 270, 114));
    bckImageView_->setImage(bck);
    addSubview(bckImageView_);
    const double W = bckImageView_->frame().size.width;
    const double H = bckImageView_->frame().size.height;

    // Centres the 90-point logo vertically and reuses the margin on the left: (114 - 90) / 2 = 12.
    const double m = std::floor((frame().size.height - 90) / 2);
    stationImageView_ = std::make_shared<ui::ImageView>(ui::Rect(m, m, 90, 90));
    addSubview(stationImageView_);

    activityView_ = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::WhiteLarge);
    activityView_->setFrame(ui::Rect(25, 30, 37, 37));
    addSubview(activityView_);

    miniActivityView_ = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::White);
    miniActivityView_->setCenter(ui::Point(125, 95));
    addSubview(miniActivityView_);

    ImageRef blue = skinImage("butt_blue.png");
    backgroundButton_ = std::make_shared<GlowButton>(blue, skinImage("butt_red.png"),
                                           strings::localized("stationWindowBackgroundButtonText"), std::nullopt,
                                           nullptr, skinImage("butt_push-glow.png"), false);
    backgroundButton_->setFrame(ui::Rect(190, 83, blue ? blue->width() : 0, blue ? blue->height() : 0));

    const gfx::Font f16 = gfx::Font::named("TrebuchetMS-Bold", 16);
    const gfx::Font f13 = gfx::Font::named("TrebuchetMS-Bold", 13);
    const double L = gfx::text::lineHeight(f16), L13 = gfx::text::lineHeight(f13);
    // The text column starts one background height from the left, beside the logo, and leaves 10
    // points at the right: for 270 by 114 that is x 114 and width 146. The artist line ends at
    // mid-height, 57, where the song line begins.
    artist_ = std::make_shared<ui::Label>(ui::Rect(H, H / 2 - L, W - H - 10, L));
    artist_->setFont(f16);
    artist_->setTextColor(ui::Color::whiteColor());
    artist_->setBackgroundColor(ui::Color::clear());
    artist_->setTextAlignment(ui::TextAlignment::Left);
    artist_->setNumberOfLines(1);
    artist_->setText("Неизвестный исполнитель");
    addSubview(artist_);

    song_ = std::make_shared<ui::Label>(ui::Rect(std::floor(H), std::floor(H / 2), std::floor(W - H - 10), L13));
    song_->setFont(f13);
    song_->setTextColor(ui::Color{1, 1, 1, 0.7});
    song_->setBackgroundColor(ui::Color::clear());
    song_->setTextAlignment(ui::TextAlignment::Left);
    song_->setNumberOfLines(1);
    song_->setText("Неизвестный трек");
    addSubview(song_);

    bckImageView_->setAlpha(0.7);
    // Comes last because it writes into the labels and the logo view made above. With a null
    // station the placeholder texts stay.
    updateStation(std::move(station));
}

double StationWindow::textWidth() const {
    return bckImageView_->frame().size.width - bckImageView_->frame().size.height - 10;
}

void StationWindow::updateStation(std::shared_ptr<Station> station) {
    station_ = std::move(station);
    // A null station is stored, but the texts and logo already shown are left as they are.
    if (!station_) return;
    setArtist(station_->currentArtist(), station_->currentTrack(), false);
    stationImageView_->setImage(station_->logo());
}

void StationWindow::setArtist(const std::string& artist, const std::string& song, bool animating) {
    // The flag only lets unchanged texts be skipped; new texts are set at once whether it is true
    // or false.
    if (animating && artist_->text() == artist && song_ && song_->text() == song) return;
    artist_->setText(artist);
    if (song_) song_->setText(song);
}

void StationWindow::setPosition(ui::Point p) {
    ui::Rect f = frame();
    f.origin = p;
    setFrame(f);
}

void StationWindow::makeExpansion() {
    expanding_ = true;
    backgroundButton_->setHidden(true);
    miniActivityView_->setHidden(true);
    const bool hasLogo = stationImageView_->image() != nullptr;
    activityView_->setHidden(hasLogo);
    setHidden(false);

    // Applied without animation so that the stages below start from this state. The background
    // begins as a square of the origin rect's height, 114 by 114 by default, shrunk to a tenth,
    // with the texts invisible.
    ui::Animation::withoutAnimation([&] {
        artist_->setAlpha(0);
        if (song_) song_->setAlpha(0);
        ui::Rect b = bckImageView_->frame();
        bckImageView_->setFrame(ui::Rect(b.origin.x, b.origin.y, originRect_.size.height, originRect_.size.height));
        bckImageView_->setScale(0.1);
        stationImageView_->setScale(1.4);
        stationImageView_->setAlpha(0);
        if (!hasLogo) activityView_->setAlpha(0);
    });

    // A weak reference keeps a pending animation from holding the panel alive; if the panel is
    // gone, the chain simply ends.
    auto weak = std::weak_ptr<StationWindow>(std::static_pointer_cast<StationWindow>(shared_from_this()));
    ui::Animation::begin("expansion");
    ui::Animation::setDuration(0.4);
    ui::Animation::setDidStop([weak](const std::string&, bool) {
        if (auto me = weak.lock()) me->expansionPhase();
    });
    bckImageView_->setScale(1.2);
    bckImageView_->setAlpha(0.6);
    ui::Animation::commit();

    // Runs beside the background's chain without a stop handler. It ends at 0.2 + 0.4 = 0.6 s,
    // before the chain's 0.4 + 0.1 + 0.2 = 0.7 s.
    ui::Animation::begin("logo");
    ui::Animation::setDuration(0.4);
    ui::Animation::setDelay(0.2);
    stationImageView_->setScale(1.0);
    stationImageView_->setAlpha(1.0);
    if (!hasLogo) activityView_->setAlpha(1.0);
    ui::Animation::commit();
}

void StationWindow::expansionPhase() {
    auto weak = std::weak_ptr<StationWindow>(std::static_pointer_cast<StationWindow>(shared_from_this()));
    ui::Animation::begin("expansionPhase");
    ui::Animation::setDuration(0.1);
    ui::Animation::setDidStop([weak](const std::string&, bool) {
        if (auto me = weak.lock()) me->expansionEnd();
    });
    // Settles the overshoot of 1.2 back to full size before the next stage changes the frame.
    bckImageView_->setScale(1.0);
    bckImageView_->setAlpha(0.7);
    ui::Animation::commit();
}

void StationWindow::expansionEnd() {
    auto weak = std::weak_ptr<StationWindow>(std::static_pointer_cast<StationWindow>(shared_from_this()));
    ui::Animation::begin("expansionEnd");
    ui::Animation::setDuration(0.2);
    ui::Animation::setDidStop([weak](const std::string&, bool) {
        if (auto me = weak.lock()) me->afterExpansion();
    });
    // The scale is already back at 1, so this widens the square to the whole origin rect, from 114
    // to 270 points by default.
    bckImageView_->setFrame(originRect_);
    ui::Animation::commit();
}

void StationWindow::afterExpansion() {
    // Cleared before the action runs, so the action sees isExpanding() as false.
    expanding_ = false;
    artist_->setAlpha(1.0);
    if (song_) song_->setAlpha(1.0);
    bckImageView_->setAlpha(originAlpha_);
    if (action_) {
        // The action may release the panel or replace action_, so the panel is held and a copy of
        // the function is called.
        auto keep = shared_from_this();
        auto a = action_;
        a();
    }
    if (stationImageView_->image()) {
        if (miniActivityView_->isAnimating()) miniActivityView_->setHidden(false);
        backgroundButton_->setHidden(false);
    }
}

}  // namespace kvn
