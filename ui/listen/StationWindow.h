#pragma once
// The panel that shows one station (logo, artist line, song line) on the
// listening screen's carousel, and, in the info mode, the connecting panel
// that the start-up lays over the splash picture. It comes into view with an
// expansion animation and then performs its action. It follows its
// station's notifications (song lines with a change animation, the logo, the
// background-mode button) and the skin. A double tap copies artist and song
// to the pasteboard and confirms with a short drawn notice. Main loop only.
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace kvn {

class Station;
class GlowButton;
namespace ui {
class AlertView;
}

enum StationWindowMode : int { StationWindowModeStation = 0, StationWindowModeInfo = 1 };

class StationWindow : public ui::View {
public:
    // The copy notice's tag.
    static constexpr int kCopyAlertTag = 633;

    // initWithStation:mode:
    StationWindow(std::shared_ptr<Station> station, StationWindowMode mode);

    void updateStation(std::shared_ptr<Station> station);
    const std::shared_ptr<Station>& station() const { return station_; }
    StationWindowMode mode() const { return mode_; }

    // setArtist:song:animating:
    void setArtist(const std::string& artist, const std::string& song, bool animating);
    // Makes the panel visible and runs the expansion; performs the action
    // when it ends.
    void makeExpansion();
    // setPosition: the origin moves, the size stays.
    void setPosition(ui::Point p);

    // delegate + action: what the panel performs when its expansion ends.
    // The function holds what it needs (callers pass a weak reference).
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    ui::Rect originRect() const { return originRect_; }
    void setOriginRect(const ui::Rect& r) { originRect_ = r; }
    double originAlpha() const { return originAlpha_; }
    void setOriginAlpha(double a) { originAlpha_ = a; }
    const std::shared_ptr<ui::ActivityIndicator>& activityView() const { return activityView_; }
    const std::shared_ptr<ui::ActivityIndicator>& miniActivityView() const { return miniActivityView_; }

    const ui::ImageViewRef& bckImageView() const { return bckImageView_; }
    const ui::ImageViewRef& stationImageView() const { return stationImageView_; }
    const ui::LabelRef& artistLabel() const { return artist_; }
    // None after an animated update whose song text was empty.
    const ui::LabelRef& songLabel() const { return song_; }
    const std::shared_ptr<GlowButton>& backgroundButton() const { return backgroundButton_; }
    // The panel's alert on screen (the background question or the copy notice).
    const std::shared_ptr<ui::AlertView>& alert() const { return alert_; }
    // Whether an expansion is running (its chain has not reached its end).
    bool isExpanding() const { return expanding_; }

    void backgrounButtonAction();
    // Dismisses the copy notice (button 0, animated).
    void hideAlert();
    void touchesBegan(const ui::Touch&) override {}
    void touchesEnded(const ui::Touch& t) override;

private:
    void expansionPhase();
    void expansionEnd();
    void afterExpansion();
    // The background-mode button is part of the panel only for a station
    // that asks for it, with the feature on, on a device that cannot play
    // in the background.
    void applyBackgroundButtonRule();
    void aniimateArtistOrTrackChange(ui::LabelRef newArtist, ui::LabelRef newSong, ui::LabelRef oldArtist,
                                     ui::LabelRef oldSong);
    void alertDismissed(int tag, int buttonIndex);
    double textWidth() const;
    std::weak_ptr<StationWindow> weakSelf();

    ui::ImageViewRef stationImageView_;
    ui::ImageViewRef bckImageView_;
    ui::LabelRef artist_;
    ui::LabelRef song_;
    ui::LabelRef tmpartist_;
    ui::LabelRef tmpsong_;
    std::shared_ptr<ui::ActivityIndicator> activityView_;
    ui::Rect originRect_{0, 0, 270, 114};
    double originAlpha_ = 0.7;
    StationWindowMode mode_;
    std::function<void()> action_;
    std::shared_ptr<Station> station_;
    std::shared_ptr<GlowButton> backgroundButton_;
    std::shared_ptr<ui::AlertView> alert_;
    std::shared_ptr<ui::ActivityIndicator> miniActivityView_;
    bool expanding_ = false;
    TimerRef hideAlertTimer_;

    ObserverToken artistTrackChanged_, logoChanged_, bckModeChanged_, skinChanged_;
};

using StationWindowRef = std::shared_ptr<StationWindow>;

}  // namespace kvn
