#include "engine/RecordingsManager.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "core/Station.h"
#include "core/UiHooks.h"
#include "engine/PlayerHandler.h"
#include "engine/PlayerProtocol.h"
#include "engine/Recorder.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Notifications.h"

namespace kvn {

namespace {

// Room kept in a file name for " (n)" and the extension: names stay within
// the file system's 255 bytes.
constexpr size_t kMaxBaseBytes = 255 - 16;

std::string extensionForHint(uint32_t hint) {
    if (hint == kAudioFileAAC_ADTSType) return ".m4a";
    if (hint == FileTypeHintNone || hint == kAudioFileMP3Type) return ".mp3";
    return ".wma";
}

// An entry of any kind (file, folder, even a dangling link) takes the name.
bool entryExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string truncateUtf8(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// The application's source: the player facade and the listening screen.
class PlayingStreamSource : public RecordingSource {
public:
    uint32_t fileTypeHint() override { return PlayerHandler::fileTypeHint(); }
    // The decoding engine reports the decoder's 16-bit PCM format here.
    AudioStreamBasicDescription audioFormat() override { return PlayerHandler::audioFormat(); }
    std::optional<std::string> stationName() override {
        auto screen = hooks::listeningScreen();
        auto station = screen ? screen->station() : nullptr;
        if (!station) return std::nullopt;
        return station->name();
    }
};

}  // namespace

RecordingsManager::RecordingsManager()
    : RecordingsManager(paths::documents(), std::make_shared<PlayingStreamSource>(), Recorder::instance()) {}

RecordingsManager::RecordingsManager(std::string folder, std::shared_ptr<RecordingSource> source,
                                     Recorder& recorder)
    : folder_(std::move(folder)), source_(std::move(source)), recorder_(recorder), now_(nowSeconds) {
    listFolder();
}

RecordingsManager::~RecordingsManager() = default;

void RecordingsManager::listFolder() {
    std::vector<std::shared_ptr<Record>> found;
    // By name: the folder listing itself has no stable order.
    for (const auto& entry : files::listDirectory(folder_)) {
        size_t dot = entry.rfind('.');
        if (dot == std::string::npos || dot == 0 || entry.compare(dot + 1, std::string::npos, "mp3") != 0)
            continue;
        std::string path = files::join(folder_, entry);
        if (files::isDirectory(path)) continue;
        if (auto rec = Record::initWithFilePath(path, std::nullopt)) found.push_back(std::move(rec));
    }
    std::lock_guard l(listLock_);
    list_ = std::move(found);
}

std::vector<std::shared_ptr<Record>> RecordingsManager::recordingsList() const {
    std::lock_guard l(listLock_);
    return list_;
}

std::optional<std::string> RecordingsManager::currentFilename() const { return currentFilename_; }

void RecordingsManager::setClockForTesting(std::function<double()> now) { now_ = std::move(now); }

std::string RecordingsManager::generateFilenameForStation(const std::string& stationName) const {
    // The station's name goes into a file name: "/" would name a folder and
    // NUL would end the name early.
    std::string safe;
    safe.reserve(stationName.size());
    for (char c : stationName) {
        if (c == '/') safe += '-';
        else if (c != '\0') safe += c;
    }
    std::string base = formatDate(now_(), "dd.MM.yyyy HH:mm") + " - " + safe;
    return truncateUtf8(base, kMaxBaseBytes);
}

bool RecordingsManager::recordCurrentStation() {
    // One recording at a time: a second start would lose track of the first file.
    if (currentFilename_ || recorder_.recordInProgress()) return false;
    uint32_t hint = source_->fileTypeHint();
    std::string ext = extensionForHint(hint);
    auto station = source_->stationName();
    if (!station) return false;
    std::string base = generateFilenameForStation(*station);
    std::string name = base + ext;
    for (int n = 0; entryExists(files::join(folder_, name)); ++n) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, " (%d)", n);
        name = base + suffix + ext;
    }
    std::string path = files::join(folder_, name);
    AudioStreamBasicDescription format = source_->audioFormat();
    bool started;
    if (hint != FileTypeHintNone) {
        started = recorder_.startRecord(format, path, hint);
        currentIsMP3_ = false;
    } else {
        started = recorder_.startRecordAtFilePath(path, int(format.mSampleRate), int(format.mChannelsPerFrame));
        currentIsMP3_ = true;
    }
    if (started) currentFilename_ = name;
    return started;
}

void RecordingsManager::stopRecording(bool save, const std::string& duration) {
    auto name = std::move(currentFilename_);
    currentFilename_.reset();
    if (!save) return;
    bool wasRecording = recorder_.recordInProgress();
    bool hadAudio = recorder_.stopRecord(true);
    if (!name) return;
    if (currentIsMP3_ && wasRecording) {
        // The file is still being finished (and its first bytes may still sit
        // in the muxer's buffer): whether it holds audio is known only from
        // what the recorder accepted.
        if (!hadAudio) return;
        auto rec = Record::initWithFilePath(files::join(folder_, *name), duration);
        {
            std::lock_guard l(listLock_);
            list_.insert(list_.begin(), rec);
        }
        NotificationCenter::defaultCenter().post(RecordsUpdatedNotification, nullptr);
        return;
    }
    addNewRecordWithFilename(*name, duration);
}

void RecordingsManager::addNewRecordWithFilename(const std::string& filename, const std::string& duration) {
    std::string path = files::join(folder_, filename);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    auto rec = Record::initWithFilePath(path, duration);
    {
        std::lock_guard l(listLock_);
        list_.insert(list_.begin(), rec);
    }
    NotificationCenter::defaultCenter().post(RecordsUpdatedNotification, nullptr);
}

void RecordingsManager::deleteRecordWithID(int position) {
    std::shared_ptr<Record> rec;
    {
        std::lock_guard l(listLock_);
        if (position < 0 || size_t(position) >= list_.size()) return;
        rec = list_[size_t(position)];
        list_.erase(list_.begin() + position);
    }
    files::removeFile(rec->filePath);   // a failure to remove is ignored
    NotificationCenter::defaultCenter().post(RecordsUpdatedNotification, nullptr);
}

std::string RecordingsManager::timeItervalToDateStringMMSS(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    if (seconds > 1e15) seconds = 1e15;
    long long minutes = static_cast<long long>(seconds / 60);
    long long rest = static_cast<long long>(seconds - double(minutes) * 60);
    if (rest < 0) rest = 0;
    if (rest > 59) rest = 59;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%lld:%s%lld", minutes <= 9 ? "0" : "", minutes, rest <= 9 ? "0" : "", rest);
    return buf;
}

}  // namespace kvn
