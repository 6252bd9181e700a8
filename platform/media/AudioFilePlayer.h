#pragma once
// A player for one audio file (AVAudioPlayer): its duration and format, and
// playback through the audio output.
//
// open() reads only the file's header and first frames (an MP3's Xing/LAME
// header gives the exact length), never the whole file, so measuring a long
// recording is cheap.
//
// Playback: a decoding thread of the player's own decodes ahead (about one
// second) into a buffer that the output's thread pulls from; the output
// comes from AudioOutput::make() (the speakers, or a test's capture sink).
// play / pause / stop and the queries are for the main loop (any single
// thread in tests); the finished handler is posted to the main loop, once,
// when the last sample has been pulled by the output.
#include <cmath>
#include <functional>
#include <memory>
#include <string>

struct AVFormatContext;

namespace kvn {

class AudioFilePlayer {
public:
    // Opens path. Null when the file cannot be opened or holds no audio
    // stream FFmpeg can decode.
    static std::unique_ptr<AudioFilePlayer> open(const std::string& path);
    ~AudioFilePlayer();   // stops playback first
    AudioFilePlayer(const AudioFilePlayer&) = delete;
    AudioFilePlayer& operator=(const AudioFilePlayer&) = delete;

    // Playing time in seconds; NaN when the file does not tell.
    double duration() const { return duration_; }
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    // Bits per second as the file states it (0 when unknown).
    long long bitRate() const { return bitRate_; }
    // FFmpeg's short name of the audio codec ("mp3", "aac", ...).
    const std::string& codecName() const { return codecName_; }

    // Starts or resumes playing; after the end was reached it starts again
    // from the beginning. False when no output or decoder could be opened.
    bool play();
    // Pauses (play() resumes where it paused).
    void pause();
    // Stops playing and releases the output; currentTime() keeps the
    // position (0 after the end was reached). The next play() starts from
    // the beginning.
    void stop();
    bool isPlaying() const;
    // Seconds of the file the output has taken so far.
    double currentTime() const;
    // Called on the main loop when the whole file has been played (not after
    // stop()). Replaces any earlier handler.
    void setFinishedHandler(std::function<void()> handler);

private:
    AudioFilePlayer() = default;
    struct Playback;

    std::string path_;
    AVFormatContext* fmt_ = nullptr;
    int streamIndex_ = -1;
    double duration_ = NAN;
    int sampleRate_ = 0;
    int channels_ = 0;
    long long bitRate_ = 0;
    std::string codecName_;
    std::shared_ptr<Playback> pb_;
    double stoppedAt_ = 0;
    std::function<void()> onFinished_;
};

}  // namespace kvn
