/*
 * Builds the station panel and drives its asynchronous flows: station notifications, the expansion
 * animation and the alerts. updateStation ties the panel to a station through observer tokens,
 * whose handlers refresh the labels, logo and button. makeExpansion starts a chain in which the
 * stop handler of one animation calls the next phase, ending in afterExpansion, where the stored
 * action runs. Both alerts share alert_, which blocks a second one until alertDismissed clears it.
 * Stop handlers, posted blocks and the timer hold the panel weakly, so the flow ends quietly if
 * the panel is released halfway.
 */
#include "ui/listen/StationWindow.h"

#include <cmath>

#include "core/AppCore.h"
#include "core/Station.h"
#include "engine/PlayerHandler.h"
#include "engine/PlaylistParser.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Text.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "skins/SkinImage.h"
#include "ui/listen/CustomAlert.h"
#include "ui/widgets/GlowButton.h"

namespace kvn {

namespace {
const ui::LabelStyle kArtistLine =
    ui::LabelStyle("TrebuchetMS-Bold", 16).color(ui::Color::whiteColor()).align(ui::TextAlignment::Left);
const ui::LabelStyle kSongLine =
    ui::LabelStyle("TrebuchetMS-Bold", 13).color(ui::Color{1, 1, 1, 0.7}).align(ui::TextAlignment::Left);
const ui::LabelStyle kCopiedNotice =
    ui::LabelStyle("TrebuchetMS-Bold", 13).color(ui::Color::whiteColor()).centered().lines(2);
}  // namespace

StationWindow::StationWindow(std::shared_ptr<Station> station, StationWindowMode mode)
    : ui::View(ui::Rect(0, 0, 270, 114)), mode_(mode) {
    setUserInteractionEnabled(true);
    setBackgroundColor(ui::Color::clear());

    // The info panel always shows the default skin's background.
    ImageRef bck = mode == StationWindowModeInfo ? defaultSkinImage("window.png") : skinImage("window.png");
    // Without a background image the view takes the panel's own 270 x 114, so W and H below stay
    // usable for the label layout.
    bckImageView_ = std::make_shared<ui::ImageView>(bck ? ui::Rect(0, 0, bck->width(), bck->height())
                                                        : ui::Rect(0, 0, 270, 114));
    bckImageView_->setImage(bck);
    addSubview(bckImageView_);
    const double W = bckImageView_->frame().size.width;
    const double H = bckImageView_->frame().size.height;

    // Equal margins above, below and left of the logo: a height of 114 gives (114 - 90) / 2 = 12.
    const double m = std::floor((frame().size.height - 90) / 2);
    stationImageView_ = add<ui::ImageView>(ui::Rect(m, m, 90, 90));

    activityView_ = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::WhiteLarge);
    activityView_->setFrame(ui::Rect(25, 30, 37, 37));
    addSubview(activityView_);

    miniActivityView_ = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::White);
    miniActivityView_->setCenter(ui::Point(125, 95));
    addSubview(miniActivityView_);

    // The blue picture gives the button its size; if it is missing the button is 0 x 0. The button
    // is not added as a subview here, applyBackgroundButtonRule decides that.
    ImageRef blue = skinImage("butt_blue.png");
    backgroundButton_ = std::make_shared<GlowButton>(blue, skinImage("butt_red.png"),
                                           strings::localized("stationWindowBackgroundButtonText"), std::nullopt,
                                           nullptr, skinImage("butt_push-glow.png"), false);
    backgroundButton_->addTarget([this](const std::shared_ptr<void>&) { backgrounButtonAction(); });
    backgroundButton_->setFrame(ui::Rect(190, 83, blue ? blue->width() : 0, blue ? blue->height() : 0));

    // The left H x H square belongs to the logo, and 10 points stay free on the right: 270 - 114 -
    // 10 = 146 points of text. The artist line ends at the vertical middle and the song line
    // starts there.
    const double L = gfx::text::lineHeight(kArtistLine.font), L13 = gfx::text::lineHeight(kSongLine.font);
    artist_ = add<ui::Label>(ui::Rect(H, H / 2 - L, W - H - 10, L), kArtistLine, "Неизвестный исполнитель");
    song_ = add<ui::Label>(ui::Rect(std::floor(H), std::floor(H / 2), std::floor(W - H - 10), L13), kSongLine,
                           "Неизвестный трек");

    bckImageView_->setAlpha(0.7);
    updateStation(std::move(station));
}

// The shared pointer comes from the View base and is cast back down. The result is empty while no
// shared_ptr owns the panel, as during construction, so the constructor may only reach setArtist
// without animation.
std::weak_ptr<StationWindow> StationWindow::weakSelf() {
    return std::static_pointer_cast<StationWindow>(weak_from_this().lock());
}

double StationWindow::textWidth() const {
    return bckImageView_->frame().size.width - bckImageView_->frame().size.height - 10;
}

// The old tokens go before station_ changes, so no handler of the previous station can run against
// the new one. A null station leaves the texts and logo as they were and installs only the skin
// observer.
void StationWindow::updateStation(std::shared_ptr<Station> station) {
    artistTrackChanged_.reset();
    logoChanged_.reset();
    bckModeChanged_.reset();
    skinChanged_.reset();
    station_ = std::move(station);
    if (station_) {
        applyBackgroundButtonRule();
        setArtist(station_->currentArtist(), station_->currentTrack(), false);
        // The conversion to the base comes before the pointer loses its type: a base part may lie
        // at another address than the whole object, and the observers are registered for this
        // address.
        const void* obj = static_cast<const CellObject*>(station_.get());
        artistTrackChanged_ = ObserverToken(Station::kNewArtistTrackNotification, obj, [this] {
            setArtist(station_->currentArtist(), station_->currentTrack(), true);
        });
        logoChanged_ = ObserverToken(CellObject::kNewLogoNotification, obj,
                                     [this] { stationImageView_->setImage(station_->logo()); });
        bckModeChanged_ = ObserverToken(Station::kBckModeNotification, obj, [this] { applyBackgroundButtonRule(); });
        stationImageView_->setImage(station_->logo());
    }
    skinChanged_ = ObserverToken("newSkin", nullptr, [this] {
        bckImageView_->setImage(mode_ == StationWindowModeInfo ? defaultSkinImage("window.png")
                                                               : skinImage("window.png"));
    });
}

void StationWindow::applyBackgroundButtonRule() {
    auto core = AppCore::existing();
    const bool wanted = station_ && station_->enableBackgroundMode() && core && core->features().backgroundMode &&
                        !AppCore::backgroundSupported();
    // Comparing the superview first makes repeated calls harmless: the button is added or removed
    // only when the outcome differs from what is on screen.
    if (wanted && backgroundButton_->superview() != this) addSubview(backgroundButton_);
    if (!wanted && backgroundButton_->superview() == this) backgroundButton_->removeFromSuperview();
}

// Without animation the current labels are rewritten in place. With animation new labels are laid
// out and become artist_ and song_ at once, while the old ones live on only until their exit ends.
void StationWindow::setArtist(const std::string& artist, const std::string& song, bool animating) {
    if (!animating) {
        artist_->setText(artist);
        if (song_) song_->setText(song);
        return;
    }
    // An unchanged text starts no animation. A missing song label counts as an empty song, which
    // is how an earlier animated change leaves it.
    if (artist_->text() == artist && (song_ ? song_->text() == song : song.empty())) return;

    const bool noSong = song.empty();
    ui::LabelRef oldArtist = artist_, oldSong = song_;
    tmpartist_ = oldArtist;
    tmpsong_ = oldSong;
    const double W = bckImageView_->frame().size.width, H = bckImageView_->frame().size.height;
    const double width = W - H - 10;
    const double h = gfx::text::wrappedHeight(song, kSongLine.font, width);

    auto artistStyle = noSong ? kArtistLine.size(13).lines(4) : kArtistLine;
    const double L = gfx::text::lineHeight(artistStyle.font);
    // Makes room for longer text by moving the artist line up: 15 points when the song's wrapped
    // height exceeds 20, which is taken as two lines, and 25 when there is no song and the artist
    // may fill four smaller lines. With H = 114, L = 16 and no song, the label starts at 57 - 16 -
    // 25 = 16.
    const double lift = noSong ? 25 : (h > 20 ? 15 : 0);
    auto newArtist = std::make_shared<ui::Label>(
        ui::Rect(H, H / 2 - L - lift, width, noSong ? 4 * L : L), artistStyle, artist);
    ui::LabelRef newSong;
    if (!noSong) {
        const double L13 = gfx::text::lineHeight(kSongLine.font);
        newSong = std::make_shared<ui::Label>(
            ui::Rect(H, newArtist->frame().maxY() + 3, width, h > 20 ? 2 * L13 : L13), kSongLine.lines(2), song);
    }
    // The starting state, enlarged and transparent, must apply at once; otherwise there would be
    // nothing for the entry animation to move away from.
    ui::Animation::withoutAnimation([&] {
        for (const auto& l : {newArtist, newSong}) {
            if (!l) continue;
            l->setScale(1.5);
            l->setAlpha(0);
            addSubview(l);
        }
    });
    // Set before the animation is posted, so another change arriving meanwhile compares with the
    // newest text and takes these labels as its outgoing ones.
    artist_ = newArtist;
    song_ = newSong;
    std::weak_ptr<StationWindow> weak = weakSelf();
    postToMain([weak, newArtist, newSong, oldArtist, oldSong] {
        if (auto me = weak.lock()) me->aniimateArtistOrTrackChange(newArtist, newSong, oldArtist, oldSong);
    });
}

void StationWindow::aniimateArtistOrTrackChange(ui::LabelRef newArtist, ui::LabelRef newSong, ui::LabelRef oldArtist,
                                                ui::LabelRef oldSong) {
    std::weak_ptr<StationWindow> weak = weakSelf();
    // Each change takes away its own outgoing lines, so overlapping changes
    // leave none behind.
    ui::Animation::animate(
        1.0,
        [&] {
            // The animation blocks use the parameters by reference, but the completion runs after
            // this function has returned and therefore copies the labels it removes.
            for (const auto& l : {oldArtist, oldSong}) {
                if (!l) continue;
                l->setScale(0.2);
                l->setAlpha(0.2);
            }
        },
        [weak, oldArtist, oldSong](bool) {
            if (oldArtist) oldArtist->removeFromSuperview();
            if (oldSong) oldSong->removeFromSuperview();
            if (auto me = weak.lock()) {
                // Cleared only if still this change's label. When A becomes B and then B becomes
                // C, tmpartist_ already holds B as the first completion runs for A, and must stay.
                if (me->tmpartist_ == oldArtist) me->tmpartist_.reset();
                if (me->tmpsong_ == oldSong) me->tmpsong_.reset();
            }
        },
        0, ui::AnimationCurve::EaseInOut);
    ui::Animation::animate(
        0.25,
        [&] {
            for (const auto& l : {newArtist, newSong})
                if (l) l->setAlpha(1.0);
        },
        {}, 0.5);
    ui::Animation::animate(
        0.5,
        [&] {
            for (const auto& l : {newArtist, newSong})
                if (l) l->setScale(1.0);
        },
        {}, 0.5);
}

void StationWindow::setPosition(ui::Point p) {
    ui::Rect f = frame();
    f.origin = p;
    setFrame(f);
}

// The background starts as a small square, grows past its size in 0.4 s, settles in 0.1 s
// (expansionPhase) and widens to originRect_ in 0.2 s (expansionEnd). The text stays transparent
// until afterExpansion, since the square has no room for it.
void StationWindow::makeExpansion() {
    expanding_ = true;
    backgroundButton_->setHidden(true);
    miniActivityView_->setHidden(true);
    const bool hasLogo = stationImageView_->image() != nullptr;
    activityView_->setHidden(hasLogo);
    setHidden(false);

    ui::Animation::withoutAnimation([&] {
        artist_->setAlpha(0);
        if (song_) song_->setAlpha(0);
        ui::Rect b = bckImageView_->frame();
        // Squared to the target height, 114 x 114 by default, while the scale is still to be set;
        // the full width returns only after the scale is back at 1.
        bckImageView_->setFrame(ui::Rect(b.origin.x, b.origin.y, originRect_.size.height, originRect_.size.height));
        bckImageView_->setScale(0.1);
        stationImageView_->setScale(1.4);
        stationImageView_->setAlpha(0);
        if (!hasLogo) activityView_->setAlpha(0);
    });

    auto weak = weakSelf();
    ui::Animation::begin("expansion");
    ui::Animation::setDuration(0.4);
    // The finished flag is ignored, so an interrupted animation still moves the chain on and the
    // action is not lost.
    ui::Animation::setDidStop([weak](const std::string&, bool) {
        if (auto me = weak.lock()) me->expansionPhase();
    });
    bckImageView_->setScale(1.2);
    bckImageView_->setAlpha(0.6);
    ui::Animation::commit();

    ui::Animation::begin("logo");
    ui::Animation::setDuration(0.4);
    ui::Animation::setDelay(0.2);
    stationImageView_->setScale(1.0);
    stationImageView_->setAlpha(1.0);
    if (!hasLogo) activityView_->setAlpha(1.0);
    ui::Animation::commit();
}

void StationWindow::expansionPhase() {
    auto weak = weakSelf();
    ui::Animation::begin("expansionPhase");
    ui::Animation::setDuration(0.1);
    ui::Animation::setDidStop([weak](const std::string&, bool) {
        if (auto me = weak.lock()) me->expansionEnd();
    });
    bckImageView_->setScale(1.0);
    bckImageView_->setAlpha(0.7);
    ui::Animation::commit();
}

void StationWindow::expansionEnd() {
    auto weak = weakSelf();
    ui::Animation::begin("expansionEnd");
    ui::Animation::setDuration(0.2);
    ui::Animation::setDidStop([weak](const std::string&, bool) {
        if (auto me = weak.lock()) me->afterExpansion();
    });
    bckImageView_->setFrame(originRect_);
    ui::Animation::commit();
}

void StationWindow::afterExpansion() {
    // Cleared before the action runs, so the action already sees isExpanding() as false.
    expanding_ = false;
    artist_->setAlpha(1.0);
    if (song_) song_->setAlpha(1.0);
    bckImageView_->setAlpha(originAlpha_);
    if (action_) {
        // The action may drop the last outside reference to the panel or set another action. The
        // extra reference and the copied function keep both valid during the call.
        auto keep = shared_from_this();
        auto a = action_;
        a();
    }
    // The button and the small spinner return only beside a logo; without one they stay hidden and
    // the large spinner holds the logo's place.
    if (stationImageView_->image()) {
        if (miniActivityView_->isAnimating()) miniActivityView_->setHidden(false);
        backgroundButton_->setHidden(false);
    }
}

// ---- the double tap and the alerts --------------------------------------------------

void StationWindow::touchesEnded(const ui::Touch& t) {
    if (mode_ != StationWindowModeStation || t.tapCount < 2 || alert_) return;
    const std::string text = song_ ? artist_->text() + " - " + song_->text() : artist_->text();
    ui::Application::shared().setPasteboardString(text);

    auto notice = std::make_shared<CustomAlert>();
    notice->setTag(kCopyAlertTag);
    notice->addSubview(std::make_shared<ui::Label>(ui::Rect(30, 10, 225, 50), kCopiedNotice,
                                                   strings::localized("alertMessageCopiedToBuffer")));
    auto weak = weakSelf();
    // The handler carries the tag constant and not the notice, which would otherwise keep itself
    // alive through its own callback.
    notice->onDismiss = [weak](int index) {
        if (auto me = weak.lock()) me->alertDismissed(kCopyAlertTag, index);
    };
    // Set before the posted show, so further taps are already turned away by the check at the top.
    alert_ = notice;
    postToMain([notice] { notice->show(); });
    hideAlertTimer_ = RunLoop::main().scheduleTimer(1.0, false, [weak](Timer&) {
        if (auto me = weak.lock()) me->hideAlert();
    });
}

void StationWindow::hideAlert() {
    hideAlertTimer_.reset();
    // The tag is checked because the notice may have closed early and the background question may
    // have taken its place within the second.
    if (alert_ && alert_->tag() == kCopyAlertTag) alert_->dismiss(0, true);
}

void StationWindow::backgrounButtonAction() {
    if (!station_ || alert_) return;
    auto question = std::make_shared<ui::AlertView>(strings::localized("alertHeader"),
                                                    strings::localized("alertBackground"), std::string("OK"),
                                                    std::vector<std::string>{strings::localized("alertButtonCancel")});
    auto weak = weakSelf();
    question->onDismiss = [weak](int index) {
        if (auto me = weak.lock()) me->alertDismissed(0, index);
    };
    alert_ = question;
    postToMain([question] { question->show(); });
}

void StationWindow::alertDismissed(int tag, int index) {
    alert_.reset();
    // Only the background question opens anything; the copy notice is
    // dismissed with index 0 too.
    if (tag == kCopyAlertTag || index != 0 || !station_) return;
    const auto& rates = station_->bitrates();
    const int cur = station_->currentBitrate();
    // The index is checked because the choice may lie outside the list: with two bitrates and a
    // choice of 2 the address is empty. An empty address, or one checkURLForPLS turns down, falls
    // back to the player's URL.
    const std::string address = cur >= 0 && cur < int(rates.size()) ? rates[cur]->bitrateURL() : std::string();
    const std::string target = !address.empty() && PlaylistParser::checkURLForPLS(address) ? address
                                                                                           : PlayerHandler::url();
    if (!target.empty()) ui::Application::shared().openURL(target);
}

}  // namespace kvn
