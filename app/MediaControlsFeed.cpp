#include "app/MediaControlsFeed.h"

#include <cctype>
#include <string>

#include "platform/media/AudioFilePlayer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "ui/listen/ListenRadioViewController.h"

namespace kvn {

using Status = host::NowPlaying::Status;
using Kind = host::PlayerRequest::Kind;

namespace {
// Whether the screen has something its toggle would play.
bool somethingCanSound(const ListenRadioViewController& screen) {
    if (screen.mode() == ListenScreenModeRecords) return screen.recordsPlayer() != nullptr;
    return screen.station() != nullptr;
}
}  // namespace

Status listeningStatus() {
    auto screen = ListenRadioViewController::existing();
    if (!screen || !somethingCanSound(*screen)) return Status::Stopped;
    return screen->isPlayingNow() ? Status::Playing : Status::Paused;
}

std::string listeningTrackId() {
    auto screen = ListenRadioViewController::existing();
    if (!screen || !somethingCanSound(*screen)) return "";
    if (screen->mode() == ListenScreenModeRecords) {
        // Hex keeps every byte apart (names in any script), and keeps to
        // the letters and digits a path element allows.
        const std::string& path = screen->recordPath();
        const std::string name = path.substr(path.find_last_of('/') + 1);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string id = "/org/kalvetrin/recording/";
        for (unsigned char c : name.empty() ? path : name) {
            id += kHex[c >> 4];
            id += kHex[c & 15];
        }
        if (id.back() == '/') id += '_';   // no path: still a valid element
        return id;
    }
    // The station's id, kept to what an object path allows.
    std::string id = screen->station()->idText();
    for (char& c : id)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return "/org/kalvetrin/station/" + id;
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
    now.trackId = listeningTrackId();
    now.volume = ui::VolumeView::volume();
    if (auto screen = ListenRadioViewController::existing()) {
        now.canGoNext = screen->canGoNext();
        now.canGoPrevious = screen->canGoPrevious();
        if (screen->mode() == ListenScreenModeRecords && screen->recordsPlayer())
            now.position = screen->recordsPlayer()->currentTime();
    }
    player_.setNowPlaying(now);
}

void MediaControlsFeed::handle(const host::PlayerRequest& request) {
    // Every request alike: none acts while the application does not take
    // remote-control events (the toggle from the desktop would not either).
    if (!ui::Application::shared().isReceivingRemoteControlEvents()) return;
    if (request.kind == Kind::Volume) {
        // As the phone's volume buttons do: the slider follows.
        ui::VolumeView::setVolume(request.volume);
        return;
    }
    // Through the application, as the toggle from the desktop goes.
    if (requestToggles(request.kind, listeningStatus()))
        ui::Application::shared().sendRemoteControlEvent({2, ui::RemoteControlEvent::TogglePlayPause});
}

}  // namespace kvn
