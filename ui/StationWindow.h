#pragma once
// The panel that shows one station (logo, artist line, song line) on the
// listening screen's carousel, and, in the info mode, the connecting panel
// that the start-up lays over the splash picture. It comes into view with an
// expansion animation and then performs its action. Main loop only.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace kvn {

class Station;
class GlowButton;

enum StationWindowMode : int { StationWindowModeStation = 0, StationWindowModeInfo = 1 };

class StationWindow : public ui::View {
public:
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
    // The function holds what it needs (the start-up passes a weak reference).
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
    const ui::LabelRef& songLabel() const { return song_; }
    // Whether an expansion is running (its chain has not reached its end).
    bool isExpanding() const { return expanding_; }

private:
    void expansionPhase();
    void expansionEnd();
    void afterExpansion();
    double textWidth() const;

    ui::ImageViewRef stationImageView_;
    ui::ImageViewRef bckImageView_;
    ui::LabelRef artist_;
    ui::LabelRef song_;
    std::shared_ptr<ui::ActivityIndicator> activityView_;
    ui::Rect originRect_{0, 0, 270, 114};
    double originAlpha_ = 0.7;
    StationWindowMode mode_;
    std::function<void()> action_;
    std::shared_ptr<Station> station_;
    std::shared_ptr<GlowButton> backgroundButton_;
    std::shared_ptr<ui::ActivityIndicator> miniActivityView_;
    bool expanding_ = false;
};

using StationWindowRef = std::shared_ptr<StationWindow>;

}  // namespace kvn
