// The two audio outputs and the process-wide factory the audio queue uses.
#include "platform/media/AudioOutput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <string>
#include <thread>

#include "platform/foundation/Log.h"

namespace kvn {

namespace {
std::mutex gFactoryMutex;
AudioOutput::Factory gFactory;   // guarded by gFactoryMutex
}  // namespace

namespace {
std::atomic<double> gVolume{1.0};
}

// Atomic because the device callback reads the volume on SDL's audio thread without a lock.
void AudioOutput::setVolume(double v) { gVolume.store(std::clamp(v, 0.0, 1.0)); }

double AudioOutput::volume() { return gVolume.load(); }

// Gain is 16.16 fixed point: 0.5 becomes 32768, so a sample of 1000 becomes 500. Full volume is
// 65536, and even -32768 times that still fits in 32 bits.
void AudioOutput::scaleSamples(int16_t* samples, size_t count, double v) {
    v = std::clamp(v, 0.0, 1.0);
    // Fixed point: the audio thread must stay cheap.
    const int32_t gain = int32_t(v * 65536.0 + 0.5);
    for (size_t i = 0; i < count; ++i) samples[i] = int16_t((int32_t(samples[i]) * gain) >> 16);
}

void AudioOutput::setFactory(Factory f) {
    std::lock_guard<std::mutex> lk(gFactoryMutex);
    gFactory = std::move(f);
}

std::unique_ptr<AudioOutput> AudioOutput::make() {
    Factory f;
    {
        std::lock_guard<std::mutex> lk(gFactoryMutex);
        // The factory is copied under the lock and called outside it, so a slow factory, or one
        // that calls setFactory() itself, does not block on this mutex.
        f = gFactory;
    }
    return f ? f() : makeDeviceOutput();
}

// ---------------------------------------------------------------------------
// SDL2 device. SDL calls the pull on its audio thread; SDL_CloseAudioDevice
// waits for a running callback, so after close() the pull never runs again.

namespace {

std::mutex gSdlMutex;
// Counts the outputs holding SDL's audio subsystem: the first one starts it and the last one to
// leave shuts it down.
int gSdlUsers = 0;   // guarded by gSdlMutex
std::atomic<bool> gSilenceReported{false};

// Plays into nothing at a sound card's pace (defined with the capture sink).
std::unique_ptr<AudioOutput> makeSilentOutput();

// Without a usable sound device (none installed, the sound server not
// running, the device busy) the player still plays, silently, at the pace of
// a sound card: playback and recording go on, and the console says so once.
class DeviceOutput : public AudioOutput {
public:
    ~DeviceOutput() override { close(); }

    // After this either dev_ or silent_ is in use, not both. The device attempt takes the pull by
    // const reference, so it is still intact to be moved into the silent output.
    bool open(const PcmFormat& format, Pull pull) override {
        close();
        std::string why;
        if (openDevice(format, pull, why)) return true;
        if (!gSilenceReported.exchange(true))
            logLine("Audio device: none can be opened (%s); playing without sound", why.c_str());
        silent_ = makeSilentOutput();
        return silent_->open(format, std::move(pull));
    }
    // SDL opens a device paused, so no sound is asked for until this unpauses it.
    void start() override {
        if (dev_) SDL_PauseAudioDevice(dev_, 0);
        if (silent_) silent_->start();
    }
    void pause() override {
        if (dev_) SDL_PauseAudioDevice(dev_, 1);
        if (silent_) silent_->pause();
    }
    void close() override {
        if (dev_) {
            // The device goes before the subsystem is released. As this waits for a running
            // callback, pull_ is no longer in use when the destructor goes on to destroy the
            // members; for the same reason close() must not be called from the pull.
            SDL_CloseAudioDevice(dev_);
            dev_ = 0;
            releaseSdl();
        }
        if (silent_) {
            silent_->close();
            silent_.reset();
        }
    }

private:
    bool openDevice(const PcmFormat& format, const Pull& pull, std::string& why) {
        {
            std::lock_guard<std::mutex> lk(gSdlMutex);
            if (gSdlUsers == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
                why = SDL_GetError();
                return false;
            }
            ++gSdlUsers;
        }
        // Set before the device exists, because the callback reads pull_ without a lock.
        pull_ = pull;
        SDL_AudioSpec want{}, have{};
        want.freq = format.sampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = uint8_t(format.channels);
        // Counted in sample frames: at 44100 Hz one callback covers about 46 ms.
        want.samples = 2048;
        want.callback = &DeviceOutput::callback;
        want.userdata = this;
        // The final 0 allows no format changes, so SDL converts where the hardware differs and the
        // callback can count on 16-bit samples at the requested rate and channel count.
        dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (dev_ == 0) {
            why = SDL_GetError();
            pull_ = nullptr;
            releaseSdl();
            return false;
        }
        return true;
    }
    static void callback(void* ud, Uint8* stream, int len) {
        auto* self = static_cast<DeviceOutput*>(ud);
        size_t got = self->pull_ ? self->pull_(stream, size_t(len)) : 0;
        // Zero is silence in signed 16-bit audio, so a short pull leaves a gap rather than stale
        // noise. The padding needs no volume scaling, which is why just got / 2 samples are scaled
        // below.
        if (got < size_t(len)) std::memset(stream + got, 0, size_t(len) - got);
        double v = AudioOutput::volume();
        if (v < 1.0) AudioOutput::scaleSamples(reinterpret_cast<int16_t*>(stream), got / 2, v);
    }
    static void releaseSdl() {
        std::lock_guard<std::mutex> lk(gSdlMutex);
        if (--gSdlUsers == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    SDL_AudioDeviceID dev_ = 0;
    Pull pull_;
    std::unique_ptr<AudioOutput> silent_;
};

}  // namespace

std::unique_ptr<AudioOutput> makeDeviceOutput() { return std::make_unique<DeviceOutput>(); }

// ---------------------------------------------------------------------------
// Capture sink. Its pacing thread asks for periodMs of audio every
// periodMs / speed real milliseconds, on a fixed schedule (no drift).

class CaptureOutput : public AudioOutput {
public:
    explicit CaptureOutput(std::shared_ptr<CaptureSink> sink) : sink_(std::move(sink)) {}
    ~CaptureOutput() override { close(); }

    bool open(const PcmFormat& format, Pull pull) override {
        close();
        if (format.sampleRate <= 0 || format.channels <= 0) return false;
        format_ = format;
        pull_ = std::move(pull);
        // The sink must know the format before the thread starts, since append() divides by its
        // frame size.
        sink_->opened(format);
        // No lock is needed for the two flags: close() has joined the previous thread and the new
        // one is not yet running.
        stop_ = false;
        running_ = false;
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    void start() override {
        std::lock_guard<std::mutex> lk(m_);
        running_ = true;
        cv_.notify_all();
    }
    // Nothing is woken here. A pull already under way finishes, and the loop sees the flag at its
    // next turn.
    void pause() override {
        std::lock_guard<std::mutex> lk(m_);
        running_ = false;
    }
    void close() override {
        {
            std::lock_guard<std::mutex> lk(m_);
            stop_ = true;
            cv_.notify_all();
        }
        // Once joined, the thread makes no more pulls. The pull must not call close() itself, as
        // the thread would be joining itself.
        if (thread_.joinable()) thread_.join();
    }

private:
    void loop() {
        // For 44100 Hz and a 10 ms period this is 441 frames. The minimum of one frame below keeps
        // the buffer from being empty at very low rates.
        const size_t frames = size_t(format_.sampleRate) * size_t(sink_->periodMs()) / 1000;
        const size_t bytes = std::max<size_t>(1, frames) * size_t(format_.bytesPerFrame());
        std::vector<uint8_t> buf(bytes);
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(sink_->periodMs() / sink_->speed()));
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lk(m_);
        while (!stop_) {
            if (!running_) {
                cv_.wait(lk, [&] { return stop_ || running_; });
                // The schedule restarts after a pause; otherwise the loop would rush through pulls
                // to make up for the time spent paused.
                next = std::chrono::steady_clock::now();
                continue;
            }
            // The lock is released during the pull so that start(), pause() and close() need not
            // wait for it.
            lk.unlock();
            size_t got = pull_ ? pull_(buf.data(), bytes) : 0;
            // Cut down to whole frames: with 4-byte frames, 1763 bytes count as 1760 and the rest
            // is overwritten with silence.
            got -= got % size_t(format_.bytesPerFrame());
            if (got < bytes) std::memset(buf.data() + got, 0, bytes - got);
            sink_->append(buf.data(), bytes, got);
            // Advances from the planned time, not from now, so a late pull is followed by a
            // shorter wait and the average pace holds.
            next += period;
            lk.lock();
            cv_.wait_until(lk, next, [&] { return stop_; });
        }
    }

    std::shared_ptr<CaptureSink> sink_;
    PcmFormat format_;
    Pull pull_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool running_ = false;   // guarded by m_
    bool stop_ = false;      // guarded by m_
};

namespace {
std::unique_ptr<AudioOutput> makeSilentOutput() {
    // The output shares ownership of the sink, which therefore outlives this local pointer.
    auto sink = CaptureSink::create(1.0);
    sink->setMaxKeptSeconds(0);   // keeps nothing of what it pulls
    return sink->makeOutput();
}
}  // namespace

std::shared_ptr<CaptureSink> CaptureSink::create(double speed, int periodMs) {
    // Values of zero or below fall back to the defaults here, as the pacing loop divides by the
    // speed.
    return std::shared_ptr<CaptureSink>(new CaptureSink(speed > 0 ? speed : 1.0, periodMs > 0 ? periodMs : 10));
}

std::unique_ptr<AudioOutput> CaptureSink::makeOutput() { return std::make_unique<CaptureOutput>(shared_from_this()); }

AudioOutput::Factory CaptureSink::factory() {
    // Held weakly, so an installed factory does not keep the sink alive; once the sink is gone,
    // new outputs go to the sound device.
    std::weak_ptr<CaptureSink> w = shared_from_this();
    return [w]() -> std::unique_ptr<AudioOutput> {
        auto s = w.lock();
        if (!s) return makeDeviceOutput();
        return s->makeOutput();
    };
}

void CaptureSink::opened(const PcmFormat& f) {
    std::lock_guard<std::mutex> lk(m_);
    s_.format = f;
    s_.outputsOpened++;
}

// `bytes` includes the silence padding and `realBytes` does not: the kept samples hold both, while
// realFrames counts just the real part.
void CaptureSink::append(const uint8_t* data, size_t bytes, size_t realBytes) {
    std::lock_guard<std::mutex> lk(m_);
    const size_t bpf = size_t(s_.format.bytesPerFrame());
    if (realBytes > 0 && !s_.hasFirstAudio) {
        s_.hasFirstAudio = true;
        // Silent pulls before the first real audio are start-up, not underruns. Later short pulls
        // count, including those after the stream has run out.
        s_.firstAudioAt = std::chrono::steady_clock::now();
    } else if (s_.hasFirstAudio && realBytes < bytes) {
        s_.underrunPulls++;
    }
    s_.realFrames += realBytes / bpf;
    const int16_t* smp = reinterpret_cast<const int16_t*>(data);
    s_.samples.insert(s_.samples.end(), smp, smp + bytes / 2);
    size_t maxSamples = size_t(maxKeptSeconds_ * s_.format.sampleRate) * size_t(s_.format.channels);
    // With one second of 44100 Hz stereo kept, the limit is 88200 samples and trimming starts
    // above 99225. Dropping whole frames keeps the channels in their places.
    if (s_.samples.size() > maxSamples + maxSamples / 8) {   // trim in batches, not per pull
        size_t drop = s_.samples.size() - maxSamples;
        drop -= drop % size_t(s_.format.channels);
        s_.samples.erase(s_.samples.begin(), s_.samples.begin() + long(drop));
    }
}

// Copies all kept samples under the lock, so append() waits meanwhile; the small getters below
// avoid that cost.
CaptureSink::Snapshot CaptureSink::snapshot() const {
    std::lock_guard<std::mutex> lk(m_);
    return s_;
}
size_t CaptureSink::realFrames() const {
    std::lock_guard<std::mutex> lk(m_);
    return s_.realFrames;
}
bool CaptureSink::hasFirstAudio() const {
    std::lock_guard<std::mutex> lk(m_);
    return s_.hasFirstAudio;
}
std::chrono::steady_clock::time_point CaptureSink::firstAudioAt() const {
    std::lock_guard<std::mutex> lk(m_);
    return s_.firstAudioAt;
}
void CaptureSink::clear() {
    std::lock_guard<std::mutex> lk(m_);
    // A running output goes on appending without calling opened() again, so the format has to
    // survive the reset. First-audio detection starts afresh.
    PcmFormat f = s_.format;
    int opened = s_.outputsOpened;
    s_ = Snapshot{};
    s_.format = f;
    s_.outputsOpened = opened;
}
void CaptureSink::setMaxKeptSeconds(double seconds) {
    std::lock_guard<std::mutex> lk(m_);
    maxKeptSeconds_ = seconds;
}

}  // namespace kvn
