#include "app/MediaControlsFeed.h"

#include <cctype>
#include <string>

#include "ui/listen/ListenRadioViewController.h"

namespace kvn {

MediaControlsFeed::MediaControlsFeed(host::MprisPlayer& player)
    : player_(player),
      changed_(ListenRadioViewController::kPlaybackChangedNotification, nullptr, [this] { update(); }) {}

void MediaControlsFeed::update() {
    auto screen = ListenRadioViewController::existing();
    StationRef station = screen ? screen->station() : nullptr;
    host::NowPlaying now;
    if (station) {
        now.status = screen->isPlayingNow() ? host::NowPlaying::Status::Playing : host::NowPlaying::Status::Paused;
        // The station's id, kept to what an object path allows.
        std::string id = station->idText();
        for (char& c : id)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        now.trackId = "/org/kalvetrin/station/" + id;
    }
    player_.setNowPlaying(now);
}

}  // namespace kvn
