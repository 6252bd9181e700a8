#include "engine/UniPlayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "core/AppCore.h"
#include "core/Station.h"
#include "core/UiHooks.h"
#include "engine/ListeningAlert.h"
#include "engine/PlayerHandler.h"
#include "engine/Recorder.h"
#include "engine/SongText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/AudioQueue.h"
#include "platform/media/AudioSession.h"

namespace kvn {

namespace {

constexpr int kNumBuffers = 3;
constexpr uint32_t kBufferBytes = 288000;
// Reading pauses once this many bytes of PCM wait in the chunk queue.
constexpr size_t kQueueLimit = 655360;
constexpr int kAlertTag = 101;
// FFmpeg's TLS does not verify peers unless told to, and needs the CA bundle.
constexpr const char* kCaFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kStallTimeoutMicros = "30000000";
// Network protocols only: an address from a playlist or the catalogue must
// not make FFmpeg read local files or run nested protocol tricks.
constexpr const char* kProtocolWhitelist =
    "http,https,tcp,tls,udp,rtp,rtsp,rtmp,rtmps,rtmpt,mmsh,mmst,httpproxy,crypto";

// One decoded packet: its PCM (16-bit interleaved) and how much of it the
// buffers have taken already (a chunk larger than a whole buffer is the one
// case that is split).
struct Chunk {
    std::vector<uint8_t> pcm;
    size_t offset = 0;
    size_t remaining() const { return pcm.size() - offset; }
};

}  // namespace

// Everything one play needs. Shared by the engine (while it is current) and
// the connection and decode threads; the last owner frees it, so a thread
// that outlived stop's wait never uses a freed object.
struct Session {
    // Written by the connection thread before the decode thread starts;
    // afterwards only the decode thread uses the input, decoder and
    // resampler (one decode thread at a time: pause waits for it to leave,
    // and an unfinished one makes the session unusable for resume).
    AVFormatContext* avfContext = nullptr;
    AVCodecContext* enc = nullptr;
    int audio_index = -1;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    AVChannelLayout swrInLayout{};
    int swrInRate = 0;
    int swrInFormat = -1;
    AudioStreamBasicDescription audioFormat{};
    std::unique_ptr<AudioQueue> audioQueue;
    AudioQueueBufferRef audioBuffers[kNumBuffers] = {nullptr, nullptr, nullptr};

    // The PCM queue. guarded by audioPacketQueueLock, as are bufferOut and
    // emptyAudioBuffers. queueCond: a chunk was taken, a buffer came back,
    // or a stop or pause wants the decode thread to look up.
    std::mutex audioPacketQueueLock;
    std::condition_variable queueCond;
    std::deque<Chunk> audioPacketQueue;
    size_t audioPacketQueueSize = 0;
    bool bufferOut[kNumBuffers] = {false, false, false};   // enqueued, not yet handed back
    // Buffers that came back while no PCM was queued; every one is kept (none
    // is lost from the rotation) and refilled as soon as PCM arrives.
    std::vector<AudioQueueBufferRef> emptyAudioBuffers;

    // Non-zero once the last read failed or ended the input. Atomic, so the
    // queue's thread can test it without waiting behind a blocked read.
    std::atomic<int> decodeDone{0};
    // The decode thread is filling buffers: the queue callback refills only then.
    std::atomic<bool> active{false};
    // A stop or pause asks the threads to leave.
    std::atomic<bool> cancel{false};
    // FFmpeg's interrupt callback aborts blocking I/O while this is set.
    std::atomic<bool> interrupt{false};
    // The interrupt did abort an FFmpeg call: the input is not read again.
    std::atomic<bool> interruptFired{false};
    // Engine threads still running with this session. guarded by Core::m
    int threads = 0;
    bool decodeRunning = false;   // guarded by Core::m

    // Decode thread only.
    bool rec = false;
    std::string lastTitle;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        // The queue goes first: after dispose no callback can reach this object.
        if (audioQueue) audioQueue->dispose(true);
        audioQueue.reset();
        swr_free(&swr);
        av_channel_layout_uninit(&swrInLayout);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&enc);
        if (avfContext) avformat_close_input(&avfContext);
    }

    size_t queuedBytes() {
        std::lock_guard lk(audioPacketQueueLock);
        return audioPacketQueueSize;
    }
    void wakeDecodeThread() {
        { std::lock_guard lk(audioPacketQueueLock); }
        queueCond.notify_all();
    }
    void dropQueuedPcm() {
        std::lock_guard lk(audioPacketQueueLock);
        audioPacketQueue.clear();
        audioPacketQueueSize = 0;
        emptyAudioBuffers.clear();
    }
};

struct UniPlayer::Core : std::enable_shared_from_this<UniPlayer::Core> {
    // The engine as the state notification's object (identity only).
    const void* identity = nullptr;

    mutable std::mutex m;
    std::condition_variable stateCond;   // state changes and thread exits
    std::string url;                     // guarded by m
    AudioStreamBasicDescription audioFormat{};   // guarded by m
    std::atomic<int> state{PlayerStateIdle};   // written under m
    std::shared_ptr<Session> session;    // guarded by m; replaced on the main loop only
    // Bounds of stop's and pause's wait: interrupt blocked FFmpeg I/O, give up.
    static constexpr double interruptAfter = 3.0;
    static constexpr double giveUpAfter = 8.0;

    // Stores a state; posts the notification only when it changed. Any thread.
    void setState(int s) {
        bool changed;
        {
            std::lock_guard lk(m);
            changed = state.exchange(s) != s;
        }
        stateCond.notify_all();
        if (changed) {
            const void* obj = identity;
            postToMain([obj] { NotificationCenter::defaultCenter().post(ASStatusChangedNotification, obj); });
        }
    }
    // A thread's state report: only while its session is the current one.
    bool setStateFor(const Session* s, int st) {
        bool changed;
        {
            std::lock_guard lk(m);
            if (session.get() != s) return false;
            changed = state.exchange(st) != st;
        }
        stateCond.notify_all();
        if (changed) {
            const void* obj = identity;
            postToMain([obj] { NotificationCenter::defaultCenter().post(ASStatusChangedNotification, obj); });
        }
        return true;
    }
    bool isCurrent(const Session* s) const {
        std::lock_guard lk(m);
        return session.get() == s;
    }
    void threadEnded(Session* s, bool decode) {
        {
            std::lock_guard lk(m);
            s->threads--;
            if (decode) s->decodeRunning = false;
        }
        stateCond.notify_all();
    }

    void startConnection();
    void startDecodeThread(const std::shared_ptr<Session>& s);
    void connectionThread(std::shared_ptr<Session> s, std::string address);
    void audioThread(std::shared_ptr<Session> s);
    void failWithErrorCode(const std::shared_ptr<Session>& s, int code);
    // Hands a failure to the main loop: if s is still the current session
    // there, it is released and the error alert shown. Any thread; never waits.
    void postFailure(const std::shared_ptr<Session>& s, int code);
    // Waits (main loop) until done() or the bounds pass; interrupts blocked
    // FFmpeg calls after interruptAfter. False when it gave up.
    bool waitBounded(Session* s, const std::function<bool()>& done);
    // Lets go of the current session (main loop): the queue falls silent at
    // once; the FFmpeg objects go with the session's last owner.
    void releaseSession();
    void stop();
};

namespace {

int interruptCallback(void* opaque) {
    auto* s = static_cast<Session*>(opaque);
    if (s->interrupt.load(std::memory_order_acquire)) {
        s->interruptFired.store(true);
        return 1;
    }
    return 0;
}

size_t utf8Length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) n++;
    return n;
}

void showErrorAlert(int code) {
    showListeningAlert(strings::localized(PlayerHandler::stringForErrorCode(code), "Errors"), kAlertTag);
}

// Fills one buffer from the head of the PCM queue and enqueues it; parks it
// when nothing is queued. Runs on the queue's thread (a buffer came back) and
// on the decode thread (priming, parked buffers). Takes audioPacketQueueLock
// only; never blocks on the network.
void fillAudioBuffer(Session& s, int index) {
    if (!s.active.load() || s.cancel.load()) return;   // the buffer stays with the engine
    AudioQueueBufferRef b = s.audioBuffers[index];
    {
        std::lock_guard lk(s.audioPacketQueueLock);
        if (s.bufferOut[index]) return;   // already enqueued by the other thread
        b->mAudioDataByteSize = 0;
        auto parked = std::find(s.emptyAudioBuffers.begin(), s.emptyAudioBuffers.end(), b);
        if (s.audioPacketQueue.empty()) {
            if (parked == s.emptyAudioBuffers.end()) s.emptyAudioBuffers.push_back(b);
            s.queueCond.notify_all();
            return;
        }
        if (parked != s.emptyAudioBuffers.end()) s.emptyAudioBuffers.erase(parked);
        auto* dst = static_cast<uint8_t*>(b->mAudioData);
        const uint32_t cap = b->mAudioDataBytesCapacity;
        while (!s.audioPacketQueue.empty()) {
            Chunk& c = s.audioPacketQueue.front();
            size_t room = cap - b->mAudioDataByteSize;
            size_t take = c.remaining();
            if (take > room) {
                // Whole chunks only, unless one chunk is larger than a whole buffer.
                if (b->mAudioDataByteSize > 0) break;
                take = room - room % std::max<uint32_t>(1, s.audioFormat.mBytesPerFrame);
            }
            std::memcpy(dst + b->mAudioDataByteSize, c.pcm.data() + c.offset, take);
            b->mAudioDataByteSize += uint32_t(take);
            c.offset += take;
            s.audioPacketQueueSize -= take;
            if (c.remaining() == 0) s.audioPacketQueue.pop_front();
            else break;
        }
        s.bufferOut[index] = true;
    }
    s.queueCond.notify_all();   // room for reading again
    OSStatus st = s.audioQueue->enqueueBuffer(b, 0, nullptr);
    if (st != noErr) {
        logLine("Error enqueuing audio buffer: %d", int(st));
        std::lock_guard lk(s.audioPacketQueueLock);
        s.bufferOut[index] = false;
    }
}

void refillParkedBuffers(Session& s) {
    std::vector<int> parked;
    {
        std::lock_guard lk(s.audioPacketQueueLock);
        for (auto* b : s.emptyAudioBuffers)
            for (int i = 0; i < kNumBuffers; i++)
                if (s.audioBuffers[i] == b) parked.push_back(i);
    }
    for (int i : parked) fillAudioBuffer(s, i);
}

// Converts one decoded frame to the queue's format and appends it to `out`.
bool convertFrame(Session& s, const AVFrame* f, std::vector<uint8_t>& out) {
    AVChannelLayout inLayout{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
        int n = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : s.enc->ch_layout.nb_channels;
        av_channel_layout_default(&inLayout, n);
    } else if (av_channel_layout_copy(&inLayout, &f->ch_layout) < 0) {
        return false;
    }
    if (!s.swr || s.swrInRate != f->sample_rate || s.swrInFormat != f->format ||
        av_channel_layout_compare(&s.swrInLayout, &inLayout) != 0) {
        swr_free(&s.swr);
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, int(s.audioFormat.mChannelsPerFrame));
        int r = swr_alloc_set_opts2(&s.swr, &outLayout, AV_SAMPLE_FMT_S16, int(s.audioFormat.mSampleRate),
                                    &inLayout, AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (r < 0 || swr_init(s.swr) < 0) {
            swr_free(&s.swr);
            av_channel_layout_uninit(&inLayout);
            return false;
        }
        av_channel_layout_uninit(&s.swrInLayout);
        av_channel_layout_copy(&s.swrInLayout, &inLayout);
        s.swrInRate = f->sample_rate;
        s.swrInFormat = f->format;
    }
    av_channel_layout_uninit(&inLayout);
    int maxOut = swr_get_out_samples(s.swr, f->nb_samples);
    if (maxOut <= 0) return true;
    const size_t bpf = s.audioFormat.mBytesPerFrame;
    size_t at = out.size();
    out.resize(at + size_t(maxOut) * bpf);
    uint8_t* dst = out.data() + at;
    int got = swr_convert(s.swr, &dst, maxOut, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) {
        out.resize(at);
        return false;
    }
    out.resize(at + size_t(got) * bpf);
    return true;
}

// Decodes one packet into PCM; false when the decoder rejects it.
bool decodePacket(Session& s, const AVPacket* pkt, std::vector<uint8_t>& pcm) {
    int r = avcodec_send_packet(s.enc, pkt);
    bool resend = false;
    if (r == AVERROR(EAGAIN)) resend = true;   // output waiting first
    else if (r < 0) return false;
    for (;;) {
        while ((r = avcodec_receive_frame(s.enc, s.frame)) >= 0) {
            bool ok = convertFrame(s, s.frame, pcm);
            av_frame_unref(s.frame);
            if (!ok) return false;
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) return false;
        if (!resend) break;
        resend = false;
        if (avcodec_send_packet(s.enc, pkt) < 0) return false;
    }
    return true;
}

}  // namespace

// ---- Threads ---------------------------------------------------------------

void UniPlayer::Core::startConnection() {
    auto s = std::make_shared<Session>();
    std::string address;
    {
        std::lock_guard lk(m);
        session = s;
        s->threads = 1;
        address = url;
    }
    std::thread([self = shared_from_this(), s, address] { self->connectionThread(s, address); }).detach();
}

void UniPlayer::Core::startDecodeThread(const std::shared_ptr<Session>& s) {
    {
        std::lock_guard lk(m);
        s->threads++;
        s->decodeRunning = true;
    }
    s->cancel = false;
    std::thread([self = shared_from_this(), s] { self->audioThread(s); }).detach();
}

void UniPlayer::Core::connectionThread(std::shared_ptr<Session> s, std::string address) {
    setStateFor(s.get(), PlayerStateIdle);

    AVFormatContext* ctx = avformat_alloc_context();
    int code = 0;
    if (!ctx) {
        code = PlayerErrorFileStreamOpenFailed;
    } else {
        ctx->interrupt_callback.callback = interruptCallback;
        ctx->interrupt_callback.opaque = s.get();
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "icy", "1", 0);
        // A server that goes silent ends the input instead of leaving the
        // engine "playing" silence for ever.
        av_dict_set(&opts, "rw_timeout", kStallTimeoutMicros, 0);
        av_dict_set(&opts, "protocol_whitelist", kProtocolWhitelist, 0);
        if (address.rfind("https", 0) == 0) {
            av_dict_set(&opts, "tls_verify", "1", 0);
            av_dict_set(&opts, "ca_file", kCaFile, 0);
        }
        int r = avformat_open_input(&ctx, address.c_str(), nullptr, &opts);
        av_dict_free(&opts);
        if (r >= 0) s->avfContext = ctx;   // on failure FFmpeg has freed it
        if (s->cancel) {
            setStateFor(s.get(), PlayerStateStopped);   // the stop's acknowledgement
            threadEnded(s.get(), false);
            return;
        }
        if (r < 0) {
            char msg[128];
            av_strerror(r, msg, sizeof msg);
            logLine("UniPlayer: cannot open %s: %s", address.c_str(), msg);
            code = PlayerErrorFileStreamOpenFailed;
        }
    }
    if (!code && avformat_find_stream_info(s->avfContext, nullptr) < 0) code = PlayerErrorAudioDataNotFound;

    const AVCodec* codec = nullptr;
    if (!code) {
        // Every stream is discarded but the last audio one.
        for (unsigned i = 0; i < s->avfContext->nb_streams; i++) {
            AVStream* st = s->avfContext->streams[i];
            st->discard = AVDISCARD_ALL;
            if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) s->audio_index = int(i);
        }
        // No audio stream: nothing could ever be decoded.
        if (s->audio_index < 0) code = PlayerErrorCodecNotFound;
    }
    if (!code) {
        AVStream* st = s->avfContext->streams[s->audio_index];
        st->discard = AVDISCARD_DEFAULT;
        codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) code = PlayerErrorCodecNotFound;
        else {
            s->enc = avcodec_alloc_context3(codec);
            if (!s->enc || avcodec_parameters_to_context(s->enc, st->codecpar) < 0) code = PlayerErrorCodecOpenFailed;
            else {
                s->enc->pkt_timebase = st->time_base;
                if (avcodec_open2(s->enc, codec, nullptr) < 0) code = PlayerErrorCodecOpenFailed;
            }
        }
    }
    if (!code) {
        s->pkt = av_packet_alloc();
        s->frame = av_frame_alloc();
        int rate = s->enc->sample_rate;
        int channels = s->enc->ch_layout.nb_channels;
        if (!s->pkt || !s->frame) code = PlayerErrorCodecOpenFailed;
        else if (rate <= 0 || channels <= 0) code = PlayerErrorAudioDataNotFound;
        else s->audioFormat = pcm16Format(rate, uint32_t(channels));
    }
    if (!code) {
        // The output: an audio queue of three buffers; a failure is reported
        // rather than leaving the engine silent with its spinner on.
        Session* raw = s.get();   // the queue is disposed before the session goes
        std::unique_ptr<AudioQueue> queue;
        OSStatus st = AudioQueue::newOutput(
            s->audioFormat,
            [raw](AudioQueue&, AudioQueueBufferRef b) {
                int index = -1;
                {
                    std::lock_guard lk(raw->audioPacketQueueLock);
                    for (int i = 0; i < kNumBuffers; i++)
                        if (raw->audioBuffers[i] == b) index = i;
                    if (index >= 0) raw->bufferOut[index] = false;
                }
                raw->queueCond.notify_all();
                if (index >= 0) fillAudioBuffer(*raw, index);
            },
            queue);
        if (st != noErr || !queue) {
            logLine("UniPlayer: audio queue creation failed: %d", int(st));
            code = PlayerErrorQueueCreationFailed;
        } else {
            for (int i = 0; i < kNumBuffers && !code; i++) {
                st = queue->allocateBuffer(kBufferBytes, &s->audioBuffers[i]);
                if (st != noErr) {
                    logLine("UniPlayer: audio buffer allocation failed: %d", int(st));
                    code = PlayerErrorQueueBufferAllocationFailed;
                }
            }
            if (code) {
                queue->dispose(true);
                queue.reset();
            } else {
                std::lock_guard lk(s->audioPacketQueueLock);
                s->audioQueue = std::move(queue);
            }
        }
    }
    if (code) {
        failWithErrorCode(s, code);
        threadEnded(s.get(), false);
        return;
    }
    {
        std::lock_guard lk(m);
        if (session == s) audioFormat = s->audioFormat;
    }
    if (s->cancel) {
        setStateFor(s.get(), PlayerStateWaitingForData);   // the stop's acknowledgement
    } else if (isCurrent(s.get())) {
        startDecodeThread(s);
    }
    threadEnded(s.get(), false);
}

void UniPlayer::Core::audioThread(std::shared_ptr<Session> s) {
    Session& S = *s;
    S.dropQueuedPcm();
    S.decodeDone = 0;
    S.rec = false;
    bool primed = false, started = false, ended = false;
    int failCode = 0;
    S.active = true;
    setStateFor(&S, PlayerStateBuffering);

    AudioSession& session = AudioSession::shared();
    session.initialize(identity, {});
    session.setCategory(kAudioSessionCategory_MediaPlayback);
    session.setActive(true);

    auto readOne = [&]() {
        // One packet. False when the input has ended or failed.
        int r = av_read_frame(S.avfContext, S.pkt);
        AVIOContext* pb = S.avfContext->pb;
        if (r == AVERROR(EAGAIN) && pb && pb->error == AVERROR(EAGAIN)) {
            // Not an end: the I/O layer had nothing yet. Read again shortly.
            pb->eof_reached = 0;
            pb->error = 0;
            S.decodeDone = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return true;
        }
        S.decodeDone = r < 0 ? r : 0;
        if (r < 0) return false;
        if (pb && pb->eof_reached && pb->error == AVERROR(EAGAIN)) {
            pb->eof_reached = 0;
            pb->error = 0;
        }
        if (auto core = AppCore::existing()) core->updateCurrentSessionTraffic(S.pkt->size);

        // The stream's own title, copied here where FFmpeg writes it; the
        // main loop gets a copy, and only when it changed.
        const AVDictionaryEntry* e = av_dict_get(S.avfContext->metadata, "StreamTitle", nullptr, 0);
        if (!e) e = av_dict_get(S.avfContext->metadata, "title", nullptr, 0);
        if (e && e->value && S.lastTitle != e->value) {
            S.lastTitle = e->value;
            std::weak_ptr<Core> weak = weak_from_this();
            std::weak_ptr<Session> ws = s;
            postToMain([weak, ws, title = S.lastTitle] {
                auto core = weak.lock();
                auto sess = ws.lock();
                if (!core || !sess || !core->isCurrent(sess.get())) return;
                auto at = UniPlayer::artistAndTrackFromTitle(title);
                if (!at) return;
                auto ls = hooks::listeningScreen();
                auto station = ls ? ls->station() : nullptr;
                if (station) station->updateArtist(at->first, at->second);
            });
        }

        if (S.pkt->stream_index != S.audio_index) {
            av_packet_unref(S.pkt);
            return true;
        }
        std::vector<uint8_t> pcm;
        bool ok = decodePacket(S, S.pkt, pcm);
        av_packet_unref(S.pkt);
        if (!ok || pcm.empty()) return true;   // a bad packet is skipped

        Recorder& recorder = Recorder::instance();
        if (recorder.recordInProgress()) {
            if (!S.rec) {
                // The recording begins with what is still waiting to be played.
                std::lock_guard lk(S.audioPacketQueueLock);
                for (const Chunk& c : S.audioPacketQueue)
                    recorder.enqueData(std::vector<uint8_t>(c.pcm.begin() + long(c.offset), c.pcm.end()));
                S.rec = true;
            }
            recorder.enqueData(pcm);
        } else if (S.rec) {
            S.rec = false;
        }
        {
            std::lock_guard lk(S.audioPacketQueueLock);
            S.audioPacketQueueSize += pcm.size();
            S.audioPacketQueue.push_back(Chunk{std::move(pcm), 0});
        }
        if (primed) refillParkedBuffers(S);
        return true;
    };

    while (!S.cancel) {
        if (primed && !started) {
            started = true;
            OSStatus st = S.audioQueue->start();
            if (st != noErr) {
                logLine("UniPlayer: audio queue start failed: %d", int(st));
                failCode = PlayerErrorQueueStartFailed;
                break;
            }
            setStateFor(&S, PlayerStatePlaying);
        }
        if (ended) break;
        while (!S.cancel && !ended && S.queuedBytes() < kQueueLimit)
            if (!readOne()) ended = true;
        if (S.cancel) break;
        if (!primed && (ended || S.queuedBytes() >= kQueueLimit)) {
            for (int i = 0; i < kNumBuffers; i++) fillAudioBuffer(S, i);
            S.audioQueue->prime();
            primed = true;
            continue;
        }
        if (primed && !ended) {
            // Full: wait until the queue's thread has taken PCM (or a stop).
            std::unique_lock lk(S.audioPacketQueueLock);
            S.queueCond.wait_for(lk, std::chrono::milliseconds(500),
                                 [&] { return S.cancel.load() || S.audioPacketQueueSize < kQueueLimit; });
        }
    }

    if (ended && started && !failCode && !S.cancel) {
        // End of input: play out what is queued before reporting the stop.
        bool stopIssued = false;
        std::unique_lock lk(S.audioPacketQueueLock);
        while (!S.cancel) {
            bool out = std::any_of(std::begin(S.bufferOut), std::end(S.bufferOut), [](bool b) { return b; });
            if (S.audioPacketQueue.empty() && !stopIssued) {
                lk.unlock();
                refillParkedBuffers(S);
                OSStatus st = S.audioQueue->stop(false);
                if (st != noErr) logLine("Error: Failed to stop audio queue: %d", int(st));
                else logLine("Stopped audio queue");
                stopIssued = true;
                lk.lock();
                continue;
            }
            if (stopIssued && !out && S.audioPacketQueue.empty()) break;
            if (stopIssued && !S.audioQueue->isRunning() && S.audioPacketQueue.empty()) break;
            S.queueCond.wait_for(lk, std::chrono::milliseconds(50));
        }
    }
    S.active = false;

    if (failCode) {
        setStateFor(&S, PlayerStateStopped);
        postFailure(s, failCode);
    } else if (!S.cancel) {
        // The input ended by itself: the listening screen learns that
        // playback stopped. Handed over without waiting (a waiting call would
        // deadlock against a stop running on the main loop).
        if (isCurrent(&S)) {
            postToMain([] {
                if (auto ls = hooks::listeningScreen()) {
                    ls->setIsPlayingNow(false);
                    ls->displayPlayPauseBttn();
                }
            });
        }
        setStateFor(&S, PlayerStateStopped);
    } else {
        setStateFor(&S, PlayerStateStopped);
    }
    threadEnded(&S, true);
}

void UniPlayer::Core::failWithErrorCode(const std::shared_ptr<Session>& s, int code) {
    if (s->cancel) {
        // A stop is waiting: it gets its acknowledgement, the user no alert.
        setStateFor(s.get(), PlayerStateStopped);
        return;
    }
    if (!setStateFor(s.get(), PlayerStateStopped)) return;   // a newer play owns the engine
    postFailure(s, code);
}

void UniPlayer::Core::postFailure(const std::shared_ptr<Session>& s, int code) {
    std::weak_ptr<Core> weak = weak_from_this();
    std::weak_ptr<Session> ws = s;
    postToMain([weak, ws, code] {
        auto core = weak.lock();
        auto sess = ws.lock();
        if (!core || !sess || !core->isCurrent(sess.get())) return;
        core->releaseSession();
        showErrorAlert(code);
    });
}

// ---- Main-loop operations --------------------------------------------------

bool UniPlayer::Core::waitBounded(Session* s, const std::function<bool()>& done) {
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    auto interruptAt = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(interruptAfter));
    auto giveUpAt = start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(giveUpAfter));
    std::unique_lock lk(m);
    while (!done()) {
        auto now = clock::now();
        if (now >= giveUpAt) return false;
        if (now >= interruptAt && !s->interrupt) {
            // A blocked FFmpeg read or open returns once this is set.
            s->interrupt = true;
        }
        auto until = s->interrupt ? giveUpAt : interruptAt;
        stateCond.wait_until(lk, until);
    }
    return true;
}

void UniPlayer::Core::releaseSession() {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lk(m);
        s.swap(session);
    }
    if (!s) return;
    s->cancel = true;
    s->interrupt = true;   // a thread still blocked in FFmpeg gets out soon
    s->active = false;
    AudioQueue* q;
    {
        std::lock_guard lk(s->audioPacketQueueLock);
        q = s->audioQueue.get();
    }
    s->wakeDecodeThread();
    if (q) q->stop(true);   // the session (so the queue) lives while we hold it
    // The last owner (this one, or a thread that is still leaving) frees it.
}

void UniPlayer::Core::stop() {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lk(m);
        s = session;
    }
    int st = state.load();
    if (st == PlayerStateStopping || st == PlayerStateStopped) {
        // Nothing runs any more; let go of an ended input now.
        bool idle;
        {
            std::lock_guard lk(m);
            idle = !s || s->threads == 0;
        }
        if (idle && st == PlayerStateStopped) releaseSession();
        return;
    }
    if (!s) {
        setState(PlayerStateStopped);
        return;
    }
    int awaited = (st == PlayerStatePlaying || st == PlayerStateBuffering) ? PlayerStateStopped
                  : st == PlayerStateIdle                                 ? PlayerStateWaitingForData
                                                                          : st;
    setState(PlayerStateStopping);
    s->cancel = true;
    s->wakeDecodeThread();
    // With no thread running nobody would answer: no wait then.
    waitBounded(s.get(), [&] {
        int now = state.load();
        return s->threads == 0 || now == awaited || now == PlayerStateStopped;
    });
    setState(PlayerStateStopped);
    AudioSession::shared().setActive(false);
    releaseSession();
}

// ---- UniPlayer ---------------------------------------------------------------

UniPlayer::UniPlayer() : core_(std::make_shared<Core>()) {
    core_->identity = static_cast<const PlayerProtocol*>(this);
}

UniPlayer::~UniPlayer() {
    stop();
    AudioSession::shared().removeListener(core_->identity);
}

void UniPlayer::setUrl(const std::string& url) {
    std::lock_guard lk(core_->m);
    core_->url = url;
}

std::string UniPlayer::url() const {
    std::lock_guard lk(core_->m);
    return core_->url;
}

PlayerState UniPlayer::state() const { return PlayerState(core_->state.load()); }

AudioStreamBasicDescription UniPlayer::audioFormat() const {
    std::lock_guard lk(core_->m);
    return core_->audioFormat;
}

const AVCodecContext* UniPlayer::inputCodecContext() const {
    std::lock_guard lk(core_->m);
    return core_->session ? core_->session->enc : nullptr;
}

void UniPlayer::play() {
    if (url().empty()) return;
    // A play while another stream still runs replaces it cleanly.
    bool held;
    {
        std::lock_guard lk(core_->m);
        held = core_->session != nullptr;
    }
    if (held && state() != PlayerStateStopped) core_->stop();
    core_->releaseSession();
    core_->startConnection();
}

void UniPlayer::pause() {
    int st = state();
    if (st == PlayerStatePaused) return;
    if (st != PlayerStatePlaying) {
        PlayerHandler::stop();
        return;
    }
    std::shared_ptr<Session> s;
    {
        std::lock_guard lk(core_->m);
        s = core_->session;
    }
    if (!s) {
        core_->setState(PlayerStatePaused);
        return;
    }
    core_->setState(PlayerStateStopping);
    s->cancel = true;
    s->wakeDecodeThread();
    // Bounded like stop: a decode thread stuck in a network read is
    // interrupted, and one that does not come back is left behind.
    bool back = core_->waitBounded(s.get(), [&] { return !s->decodeRunning; });
    if (!back || s->interruptFired) {
        // The input cannot be read on from here: resume connects afresh.
        core_->releaseSession();
    } else {
        s->active = false;
        if (s->audioQueue) s->audioQueue->stop(true);
        s->dropQueuedPcm();
        s->interrupt = false;
    }
    core_->setState(PlayerStatePaused);
}

void UniPlayer::resume() {
    int st = state();
    std::shared_ptr<Session> s;
    {
        std::lock_guard lk(core_->m);
        s = core_->session;
    }
    if ((st == PlayerStatePaused || st == PlayerStateWaitingForData) && s && s->audioQueue && !s->interruptFired) {
        bool idle;
        {
            std::lock_guard lk(core_->m);
            idle = !s->decodeRunning;
        }
        if (idle) {
            core_->startDecodeThread(s);
            return;
        }
    }
    play();
}

void UniPlayer::stop() { core_->stop(); }

std::optional<std::pair<std::string, std::string>> UniPlayer::artistAndTrackFromTitle(const std::string& title) {
    if (title.empty() || utf8Length(title) <= 3) return std::nullopt;
    return splitSongText(title);
}

}  // namespace kvn
