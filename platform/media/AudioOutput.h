#pragma once
// Where decoded audio finally goes. An AudioOutput is a pull-style sink of
// 16-bit signed interleaved PCM: once started, its own thread asks the
// producer (the audio queue) for the next bytes at the pace of the output.
//
// Two kinds exist:
//  - the SDL2 device (makeDeviceOutput): the application's speakers, through
//    SDL's audio subsystem (PulseAudio, PipeWire or ALSA). Tests never use it.
//  - the capture sink (CaptureSink::makeOutput): consumes at a set pace
//    (1.0 = real time, 8.0 = eight times faster) and keeps every byte it pulled
//    so tests can check what a listener would have heard.
//
// The audio queue gets its output from the process-wide factory; app/ leaves
// the default (the SDL device), tests install a capture sink's factory.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvn {

struct PcmFormat {
    int sampleRate = 44100;
    int channels = 2;          // interleaved, 16-bit signed native-endian samples
    int bytesPerFrame() const { return 2 * channels; }
    bool operator==(const PcmFormat&) const = default;
};

class AudioOutput {
public:
    // Fills dst with up to `bytes` bytes of PCM and returns how many it wrote
    // (a whole number of frames). The output plays silence for the rest.
    // Called on the output's own thread (SDL's audio thread, the sink's pacing
    // thread); it must not block and must not call back into the output.
    using Pull = std::function<size_t(uint8_t* dst, size_t bytes)>;

    virtual ~AudioOutput() = default;
    // Prepares the output for this format; false when no output can be opened.
    virtual bool open(const PcmFormat& format, Pull pull) = 0;
    // Starts / pauses pulling. Any thread.
    virtual void start() = 0;
    virtual void pause() = 0;
    // Stops for good. After close() returns, `pull` is never called again.
    // Also done by the destructor.
    virtual void close() = 0;

    // The factory the audio queue uses for every new queue. Thread-safe.
    // Passing an empty function restores the default (the SDL2 device).
    using Factory = std::function<std::unique_ptr<AudioOutput>()>;
    static void setFactory(Factory f);
    static std::unique_ptr<AudioOutput> make();

    // The player's volume, 0.0 to 1.0 (the volume slider), applied by the
    // device output to what it plays. Any thread. The capture sink keeps what
    // the producer made, unscaled.
    static void setVolume(double v);
    static double volume();
    // Scales interleaved 16-bit samples in place by v (0.0 to 1.0).
    static void scaleSamples(int16_t* samples, size_t count, double v);
};

// The application's speakers: an SDL2 audio device (SDL_OpenAudioDevice,
// S16 at the stream's rate and channels; SDL converts when the device wants
// another format). The first use initialises SDL's audio subsystem. When no
// device can be opened the output still opens and plays silently at a sound
// card's pace (one console line the first time), so a machine without sound
// keeps playing and recording.
std::unique_ptr<AudioOutput> makeDeviceOutput();

// A test sink: records what the queue produced, paced like a sound card.
// One CaptureSink may back several outputs in turn (one per audio queue, e.g.
// across an engine's pause and resume); every output appends to the same record.
class CaptureSink : public std::enable_shared_from_this<CaptureSink> {
public:
    // speed: 1.0 consumes in real time (for timing and gap checks); larger
    // values consume faster (tests where timing is not the point).
    // periodMs: how much audio (in output time) one pull asks for.
    static std::shared_ptr<CaptureSink> create(double speed = 1.0, int periodMs = 10);

    // An output bound to this sink; use as AudioOutput::setFactory(sink->factory()).
    std::unique_ptr<AudioOutput> makeOutput();
    AudioOutput::Factory factory();

    struct Snapshot {
        PcmFormat format;                 // of the last opened output
        std::vector<int16_t> samples;     // everything pulled, silence fill included, interleaved
        size_t realFrames = 0;            // frames the producer actually supplied
        size_t underrunPulls = 0;         // pulls after the first audio that got fewer bytes than asked
        // Steady-clock time of the first pull that delivered audio, if any.
        bool hasFirstAudio = false;
        std::chrono::steady_clock::time_point firstAudioAt;
        int outputsOpened = 0;
    };
    Snapshot snapshot() const;
    // Frames supplied by the producer so far (cheap; for waiting in tests).
    size_t realFrames() const;
    bool hasFirstAudio() const;
    std::chrono::steady_clock::time_point firstAudioAt() const;
    // Drops what was kept so far (the format stays).
    void clear();
    // Upper bound on kept samples (default 5 minutes of stereo 48 kHz); older
    // audio is dropped first.
    void setMaxKeptSeconds(double seconds);

    double speed() const { return speed_; }
    int periodMs() const { return periodMs_; }

private:
    friend class CaptureOutput;
    CaptureSink(double speed, int periodMs) : speed_(speed), periodMs_(periodMs) {}
    void opened(const PcmFormat& f);
    void append(const uint8_t* data, size_t bytes, size_t realBytes);

    const double speed_;
    const int periodMs_;
    mutable std::mutex m_;
    Snapshot s_;                 // guarded by m_
    double maxKeptSeconds_ = 300; // guarded by m_
};

}  // namespace kvn
