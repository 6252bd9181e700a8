#include "app/MediaControlsFeed.h"

#include <cctype>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "ui/listen/ListenRadioViewController.h"

namespace kvn {

using Status = host::NowPlaying::Status;
using Kind = host::PlayerRequest::Kind;

Status listeningStatus() {
    auto screen = ListenRadioViewController::existing();
    if (!screen || !screen->station()) return Status::Stopped;
    return screen->isPlayingNow() ? Status::Playing : Status::Paused;
}

bool requestToggles(Kind kind, Status now) {
    switch (kind) {
    case Kind::Pause:
    case Kind::Stop: return now == Status::Playing;
    case Kind::Play: return now == Status::Paused;
    case Kind::Volume: break;
    }
    return false;
}

MediaControlsFeed::MediaControlsFeed(host::MprisPlayer& player)
    : player_(player),
      changed_(ListenRadioViewController::kPlaybackChangedNotification, nullptr, [this] { update(); }),
      volume_(ui::VolumeView::kVolumeChangedNotification, nullptr, [this] { update(); }) {
    player_.setRequestHandler([this](const host::PlayerRequest& r) { handle(r); });
    update();
}

MediaControlsFeed::~MediaControlsFeed() { player_.setRequestHandler(nullptr); }

void MediaControlsFeed::update() {
    host::NowPlaying now;
    now.status = listeningStatus();
    if (now.status != Status::Stopped) {
        // The station's id, kept to what an object path allows.
        std::string id = ListenRadioViewController::existing()->station()->idText();
        for (char& c : id)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        now.trackId = "/org/kalvetrin/station/" + id;
    }
    now.volume = ui::VolumeView::volume();
    player_.setNowPlaying(now);
}

void MediaControlsFeed::handle(const host::PlayerRequest& request) {
    if (request.kind == Kind::Volume) {
        // As the phone's volume buttons do: the slider follows.
        ui::VolumeView::setVolume(request.volume);
        return;
    }
    // Through the application, so it counts only while remote-control
    // events are received, as the toggle from the desktop does.
    if (requestToggles(request.kind, listeningStatus()))
        ui::Application::shared().sendRemoteControlEvent({2, ui::RemoteControlEvent::TogglePlayPause});
}

}  // namespace kvn
