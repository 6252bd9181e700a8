/*
 * Derives a recording's names and web path from its file path by cutting strings, and opens the
 * file only when the caller supplies no duration.
 */
#include "engine/Record.h"

#include <cmath>

#include "engine/RecordingsManager.h"
#include "platform/media/AudioFilePlayer.h"

namespace kvn {

std::shared_ptr<Record> Record::initWithFilePath(const std::string& path,
                                                 const std::optional<std::string>& duration) {
    auto r = std::make_shared<Record>();
    size_t slash = path.rfind('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = file.rfind('.');
    r->name = dot == std::string::npos ? file : file.substr(0, dot);
    // Cuts at the first separator: "Radio - Song - Live.mp3" gives the web name "Song - Live".
    size_t sep = r->name.find(" - ");
    r->webName = sep == std::string::npos ? r->name : r->name.substr(sep + 3);
    r->webPath = "Documents/" + file;
    r->filePath = path;
    if (duration) {
        r->duration = *duration;
        return r;
    }
    auto player = AudioFilePlayer::open(path);
    if (!player) return nullptr;
    double seconds = player->duration();
    // NaN would pass the "<= 0" test, so finiteness is checked too.
    if (!std::isfinite(seconds) || seconds <= 0) return nullptr;
    r->duration = RecordingsManager::timeItervalToDateStringMMSS(seconds);
    return r;
}

}  // namespace kvn
