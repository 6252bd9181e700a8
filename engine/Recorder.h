#pragma once
// The one recorder of the process: writes what is playing into a file.
//
// Two modes:
//  - RecordingModePackets (stream engine): the parsed packets of an MP3 or
//    ADTS stream are written unchanged, in order, into a fresh file.
//  - RecordingModeMP3 (decoding engine): 16-bit interleaved PCM is encoded to
//    MP3 at 128 kbit/s ("libmp3lame", "mp3" muxer) on an encoding thread that
//    belongs to that one recording; stopping hands the recording to a
//    finishing thread that drains the encoder, writes the trailer and closes
//    the file while the saving overlay shows "%d %%" (RecorderHooks).
//
// Threads and locks:
//  - start/stop: main thread (stop also from an engine thread through
//    errorWhileRecording).
//  - savePackets: stream engine thread; enqueData: decode thread.
//  - recordInProgress() is a lock-free flag for the engines' quick check; the
//    authoritative check is repeated under recorderLock_ by every write,
//    enqueue and stop, so no packet reaches a closed file and no chunk reaches
//    an encoder that is being finished.
//  - Each MP3 recording owns its encoder, FIFO, muxer and threads, so a new
//    recording may start while the previous one is still being finished.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/AudioTypes.h"

namespace kvn {

class AudioFileWriter;

enum RecordingMode {
    RecordingModePackets = 0,
    RecordingModeMP3 = 1,
};

class Recorder {
public:
    // The process's recorder, created on first use (safe from any thread).
    static Recorder& instance();

    // Tests build their own recorders; the application uses instance().
    Recorder();
    ~Recorder();   // waits for every recording still being finished
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // True only between a successful start (the file exists) and stop. Any
    // thread, no lock: a hint for the engines before they prepare data.
    bool recordInProgress() const { return recordInProgress_.load(std::memory_order_acquire); }
    // The running recording's mode (meaningful while recordInProgress()).
    RecordingMode mode() const;

    // Packet mode (main thread). fileType is the facade's file-type hint
    // (kAudioFileMP3Type, kAudioFileAAC_ADTSType, ...); FileTypeHintNone
    // (0xFFFFFFFF) means 'caff'. Creates the file afresh. A failure leaves
    // nothing open, keeps recordInProgress() false and posts
    // "errorWhileRecording". A start while recording does nothing.
    // Returns true when this call started a recording.
    bool startRecord(const AudioStreamBasicDescription& format, const std::string& filePath,
                     uint32_t fileType);

    // One batch of parsed packets (stream engine thread). Ignored when no
    // packet recording runs. A failed write stops the recording (the packets
    // written so far stay) and posts "errorWhileRecording".
    void savePackets(const void* bytes, uint32_t numberBytes, uint32_t numberPackets,
                     const AudioStreamPacketDescription* packetDescriptions);

    // MP3 mode (main thread): the input PCM is 16-bit signed interleaved at
    // sampleRate with channels channels (the decoder's). Rates or layouts the
    // encoder refuses are resampled. Failure as for startRecord.
    bool startRecordAtFilePath(const std::string& path, int sampleRate, int channels);

    // One chunk of PCM (decode thread): 16-bit interleaved at the rate and
    // channel count given to startRecordAtFilePath. Chunks are encoded in the
    // order they are handed over; dropped when no MP3 recording runs. Never
    // blocks on the encoder. When the file stops taking data (a full disk)
    // the recording is stopped and "errorWhileRecording" posted.
    void enqueData(std::vector<uint8_t> data);
    void enqueData(const void* bytes, size_t size);

    // Stops the running recording (main or engine thread); nothing when idle.
    // The flag makes no difference (kept for the callers' sake). Packets: the
    // file is closed when this returns. MP3: the saving overlay is shown and
    // the file is finished on a thread of its own; this returns at once.
    // Returns whether the stopped recording received any audio (packets
    // written or PCM accepted): false for an empty recording or when idle.
    bool stopRecord(bool save = true);

    // Stops a running recording and posts "errorWhileRecording" (object: this
    // recorder) on the main thread. Any thread.
    void errorWhileRecording();

    // Blocks until every MP3 recording that was stopped is finished (file
    // closed, threads ended). For tests and orderly shutdown; not the main
    // thread while the overlay hooks wait on it.
    void waitUntilFinished();
    // MP3 recordings stopped but not yet finished.
    int finishingCount() const;

private:
    struct Mp3Recording;
    struct FinishingRecording;

    void reportError();
    void failRecording(const Mp3Recording* rec);
    bool stopLocked(std::unique_lock<std::mutex>& lk);
    void reapFinished();

    // Guards every field below and the hand-over of data to the open
    // recording: start, savePackets, enqueData, stop.
    mutable std::mutex recorderLock_;
    std::atomic<bool> recordInProgress_{false};
    RecordingMode mode_ = RecordingModePackets;   // guarded by recorderLock_
    // Packet mode: the open file; null otherwise. guarded by recorderLock_
    std::unique_ptr<AudioFileWriter> mRecordFile_;
    int64_t mRecordPacket_ = 0;                    // guarded by recorderLock_
    AudioStreamBasicDescription inputFormat_{};    // guarded by recorderLock_
    // MP3 mode: the running recording's own state. guarded by recorderLock_
    std::shared_ptr<Mp3Recording> mp3_;
    // Recordings handed to their finishing threads. guarded by finishLock_
    mutable std::mutex finishLock_;
    std::vector<std::shared_ptr<FinishingRecording>> finishing_;
};

}  // namespace kvn
