#pragma once
// The list of saved recordings and the recordings folder (Documents).
// Names the file of a new recording, starts the recorder in the mode that
// suits the playing stream, puts finished recordings at the head of the
// list, deletes recordings, and at start-up lists the MP3 files already in
// the folder (by name, with their measured durations).
//
// Threads: every operation is meant for the main loop (web page actions are
// handed there). The list itself is guarded by a lock, so reading it from
// another thread gets a consistent copy. "recordsUpdated" (object nil) is
// posted on the calling thread when the list changes.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Record.h"
#include "platform/media/AudioTypes.h"

namespace kvn {

class Recorder;

inline constexpr const char* RecordsUpdatedNotification = "recordsUpdated";

// What the manager needs to know about the stream being played. The
// application's source asks the player facade and the listening screen;
// tests plug in their own.
class RecordingSource {
public:
    virtual ~RecordingSource() = default;
    // The facade's file-type hint (FileTypeHintNone: MP3 recording).
    virtual uint32_t fileTypeHint() = 0;
    // The stream's format: for a packet recording the parsed format, for an
    // MP3 recording the decoder's PCM (mSampleRate, mChannelsPerFrame).
    virtual AudioStreamBasicDescription audioFormat() = 0;
    // The playing station's name; none when no station is shown.
    virtual std::optional<std::string> stationName() = 0;
};

class RecordingsManager {
public:
    // The application's manager: Documents, the player facade and the
    // listening screen, the process's recorder. Lists the folder.
    RecordingsManager();
    // folder: the recordings folder; recorder must outlive the manager.
    RecordingsManager(std::string folder, std::shared_ptr<RecordingSource> source, Recorder& recorder);
    ~RecordingsManager();

    // Newest additions first; start-up entries by file name.
    std::vector<std::shared_ptr<Record>> recordingsList() const;
    // Names the file and starts the recorder. False when nothing could be
    // started (no station, or the recorder refused: it then posted
    // "errorWhileRecording").
    bool recordCurrentStation();
    // save: stop the recorder and list the file when it holds audio. Without
    // save the recorder is left alone (it stopped itself after an error) and
    // nothing is listed; the file stays in the folder.
    void stopRecording(bool save, const std::string& duration);
    // Lists the file (with the given duration text) at the head when it is
    // not empty; posts "recordsUpdated" then.
    void addNewRecordWithFilename(const std::string& filename, const std::string& duration);
    // Removes the file and the entry at position; positions outside the list
    // are ignored (nothing removed, nothing posted).
    void deleteRecordWithID(int position);
    // "mm:ss" with minutes not wrapped into hours (5400 s: "90:00").
    static std::string timeItervalToDateStringMMSS(double seconds);
    // "<dd.MM.yyyy HH:mm> - <station name>", made safe as a file name.
    std::string generateFilenameForStation(const std::string& stationName) const;

    // File name of the running recording; none when none runs.
    std::optional<std::string> currentFilename() const;
    const std::string& folder() const { return folder_; }
    // Tests: the wall clock (seconds since 1970) the file names are made from.
    void setClockForTesting(std::function<double()> now);

private:
    void listFolder();

    std::string folder_;
    std::shared_ptr<RecordingSource> source_;
    Recorder& recorder_;
    std::function<double()> now_;
    mutable std::mutex listLock_;
    std::vector<std::shared_ptr<Record>> list_;       // guarded by listLock_
    std::optional<std::string> currentFilename_;      // main loop only
    bool currentIsMP3_ = false;                       // main loop only
};

}  // namespace kvn
