#include "platform/media/AudioFilePlayer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/PacketDecoder.h"

namespace kvn {

std::unique_ptr<AudioFilePlayer> AudioFilePlayer::open(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    std::unique_ptr<AudioFilePlayer> p(new AudioFilePlayer());
    p->fmt_ = fmt;
    p->path_ = path;
    if (avformat_find_stream_info(fmt, nullptr) < 0) return nullptr;
    int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (idx < 0) return nullptr;
    const AVStream* st = fmt->streams[idx];
    const AVCodecParameters* par = st->codecpar;
    if (!PacketDecoder::canDecode(par->codec_id)) return nullptr;
    if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) return nullptr;
    p->streamIndex_ = idx;
    p->sampleRate_ = par->sample_rate;
    p->channels_ = par->ch_layout.nb_channels;
    p->bitRate_ = par->bit_rate ? par->bit_rate : fmt->bit_rate;
    p->codecName_ = avcodec_get_name(par->codec_id);
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        p->duration_ = double(fmt->duration) / AV_TIME_BASE;
    else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        p->duration_ = double(st->duration) * av_q2d(st->time_base);
    return p;
}

// One run of playback: the decoder, its thread, the buffer between it and
// the output, and the output. Shared with the output's pull callback and the
// decoding thread, so it outlives whichever of them ends last.
struct AudioFilePlayer::Playback {
    // Decoding thread only (and the owner before the thread starts / after it ended).
    AVFormatContext* fmt = nullptr;   // borrowed from the player
    int streamIndex = -1;
    std::unique_ptr<PacketDecoder> dec;
    PcmFormat out;
    std::thread thread;

    std::mutex m;
    std::condition_variable cond;   // room in the buffer / stop
    std::deque<uint8_t> buffer;     // guarded by m
    bool decodeDone = false;        // guarded by m
    bool quit = false;              // guarded by m
    size_t maxBuffered = 0;

    std::atomic<int64_t> framesPlayed{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> playing{false};
    std::unique_ptr<AudioOutput> output;   // owner's thread only
    std::function<void()> finishedTask;    // posted once by the pull side

    bool setUp() {
        const AVStream* st = fmt->streams[streamIndex];
        dec = PacketDecoder::open(*st);
        if (!dec) return false;
        out.sampleRate = st->codecpar->sample_rate;
        out.channels = std::min(st->codecpar->ch_layout.nb_channels, 2);
        dec->setTarget(out);
        maxBuffered = size_t(out.sampleRate) * out.bytesPerFrame();   // about one second ahead
        return true;
    }

    // Appends converted PCM, waiting while the buffer is full. False on quit.
    bool push(const uint8_t* data, size_t bytes) {
        std::unique_lock lk(m);
        cond.wait(lk, [&] { return quit || buffer.size() < maxBuffered; });
        if (quit) return false;
        buffer.insert(buffer.end(), data, data + bytes);
        return true;
    }

    void decodeLoop() {
        AVPacket* pkt = av_packet_alloc();
        bool ok = pkt != nullptr;
        std::vector<uint8_t> pcm;
        while (ok) {
            int r = av_read_frame(fmt, pkt);
            if (r < 0) break;   // end of file (or a read error: play what we have)
            pcm.clear();
            if (pkt->stream_index == streamIndex) dec->decode(*pkt, pcm);   // a damaged packet is skipped
            av_packet_unref(pkt);
            ok = pcm.empty() || push(pcm.data(), pcm.size());
        }
        if (ok) {
            // The decoder's last frames and the converter's tail.
            pcm.clear();
            dec->flush(pcm);
            if (!pcm.empty()) push(pcm.data(), pcm.size());
        }
        av_packet_free(&pkt);
        std::lock_guard lk(m);
        decodeDone = true;
    }

    // The output's thread: never blocks for long, never calls the output.
    size_t pull(uint8_t* dst, size_t bytes) {
        size_t n;
        bool end;
        {
            std::lock_guard lk(m);
            n = std::min(bytes, buffer.size());
            n -= n % size_t(out.bytesPerFrame());
            std::copy_n(buffer.begin(), n, dst);
            buffer.erase(buffer.begin(), buffer.begin() + long(n));
            end = decodeDone && buffer.size() < size_t(out.bytesPerFrame());
        }
        cond.notify_one();
        framesPlayed.fetch_add(int64_t(n / size_t(out.bytesPerFrame())));
        if (end && !finished.exchange(true)) {
            playing = false;
            if (finishedTask) postToMain(finishedTask);
        }
        return n;
    }

    void shutDown() {
        {
            std::lock_guard lk(m);
            quit = true;
        }
        cond.notify_all();
        if (output) output->close();   // after this, pull is never called again
        output.reset();
        if (thread.joinable()) thread.join();
        playing = false;
    }
};

AudioFilePlayer::~AudioFilePlayer() {
    stop();
    if (fmt_) avformat_close_input(&fmt_);
}

bool AudioFilePlayer::play() {
    if (pb_ && pb_->finished.load()) stop();   // played to the end: start again
    if (pb_) {
        if (!pb_->playing.exchange(true)) pb_->output->start();
        return true;
    }
    if (!fmt_) return false;
    if (av_seek_frame(fmt_, -1, 0, AVSEEK_FLAG_BACKWARD) < 0) {
        // Not seekable: reopen so that playback starts at the beginning.
        avformat_close_input(&fmt_);
        if (avformat_open_input(&fmt_, path_.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(fmt_, nullptr) < 0)
            return false;
    }
    auto pb = std::make_shared<Playback>();
    pb->fmt = fmt_;
    pb->streamIndex = streamIndex_;
    if (!pb->setUp()) return false;
    std::weak_ptr<Playback> weak = pb;
    pb->finishedTask = [this, weak] {
        // Main loop: only if this run is still the player's current one.
        auto p = weak.lock();
        if (!p || p != pb_) return;
        if (onFinished_) onFinished_();
    };
    pb->output = AudioOutput::make();
    Playback* raw = pb.get();
    if (!pb->output || !pb->output->open(pb->out, [raw](uint8_t* dst, size_t bytes) { return raw->pull(dst, bytes); }))
        return false;
    pb->thread = std::thread([raw] { raw->decodeLoop(); });
    pb->playing = true;
    pb->output->start();
    pb_ = std::move(pb);
    return true;
}

void AudioFilePlayer::pause() {
    if (pb_ && pb_->playing.exchange(false)) pb_->output->pause();
}

void AudioFilePlayer::stop() {
    if (!pb_) return;
    pb_->shutDown();
    stoppedAt_ = pb_->finished.load() ? 0 : double(pb_->framesPlayed.load()) / pb_->out.sampleRate;
    pb_.reset();
}

bool AudioFilePlayer::isPlaying() const { return pb_ && pb_->playing.load(); }

double AudioFilePlayer::currentTime() const {
    if (!pb_) return stoppedAt_;
    return double(pb_->framesPlayed.load()) / pb_->out.sampleRate;
}

void AudioFilePlayer::setFinishedHandler(std::function<void()> handler) { onFinished_ = std::move(handler); }

}  // namespace kvn
