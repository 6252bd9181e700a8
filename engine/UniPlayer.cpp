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
#include "platform/foundation/ThreadSet.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/AudioQueue.h"
#include "platform/media/AudioSession.h"
#include "platform/media/PacketDecoder.h"

namespace kvn {

namespace {

// The connection and decode threads of every decoding engine. Never
// destroyed: UniPlayer::joinThreads() ends them at quit.
ThreadSet& engineThreads() {
    static ThreadSet& threads = ThreadSet::processWide();
    return threads;
}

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
    // converter (one decode thread at a time: pause waits for it to leave,
    // and an unfinished one makes the session unusable for resume).
    AVFormatContext* avfContext = nullptr;
    std::unique_ptr<PacketDecoder> enc;   // the decoder, converting to audioFormat
    int audio_index = -1;
    AVPacket* pkt = nullptr;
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
    // Engine threads still running with this session. guarded by Pipeline::m
    int threads = 0;
    bool decodeRunning = false;   // guarded by Pipeline::m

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
        av_packet_free(&pkt);
        enc.reset();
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

// The decoding pipeline of one engine: its state (address, PlayerState,
// format, the current session) and the steps its threads run. Shared by the
// engine and its threads, so a thread that outlived stop's wait still finds
// it. m and a session's audioPacketQueueLock are never held together; neither
// is held across FFmpeg I/O, an audio-queue call that waits, or a post to the
// main loop.
class UniPlayer::Pipeline : public std::enable_shared_from_this<UniPlayer::Pipeline> {
public:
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

    // Any thread; m: stores a state, posts the notification only when it changed.
    void setState(int st) { storeState(st, nullptr); }
    // Any thread; m: a thread's state report, kept only while its session is current.
    bool setStateFor(const Session* s, int st) { return storeState(st, s); }
    // Any thread; m: s is the engine's current session.
    bool isCurrent(const Session* s) const {
        std::lock_guard lk(m);
        return session.get() == s;
    }

    // Main loop; m: a new session and its connection thread.
    void startConnection();
    // Main loop or connection thread; m: a decode thread for an open session.
    void startDecodeThread(const std::shared_ptr<Session>& s);
    // Main loop; waits on stateCond under m: until done(), interrupting FFmpeg I/O; false when it gave up.
    bool waitBounded(Session* s, const std::function<bool()>& done);
    // Main loop; m, then audioPacketQueueLock: drops the session, silences its queue (last owner frees it).
    void releaseSession();
    // Main loop; waitBounded for the threads' answer: releases the session, stopped and ready for play.
    void stop();

private:
    enum class Read { Packet, Again, End };
    // Returned by openInput when a stop came in during the open.
    static constexpr int kStopped = -1;

    // Any thread; m: stores st unless owner is set and no longer current; posts a real change.
    bool storeState(int st, const Session* owner);
    // Connection or decode thread, on its way out; m: one thread fewer on the session.
    void threadEnded(Session* s, bool decode);

    // Each step: its thread; the locks it takes (none: it holds none); what it does.
    // -- Connection thread, one per play: open input -> open decoder -> open output -> hand over.
    void connectionThread(std::shared_ptr<Session> s, std::string address);
    // Connection; none (FFmpeg may block, stop interrupts it): opens and probes; kStopped after a stop.
    int openInput(Session& s, const std::string& address);
    // Connection; none: keeps the last audio stream, opens its decoder, sets the PCM format and converter.
    int openDecoder(Session& s);
    // Connection; audioPacketQueueLock to publish: the audio queue of three buffers and its refill callback.
    int openOutput(Session& s);
    // Connection; m: publishes the format, starts the decode thread or acknowledges a stop.
    void handOver(const std::shared_ptr<Session>& s);

    // -- Decode thread, one per play or resume: read -> title -> decode -> recorder -> PCM queue
    //    -> prime and start the audio queue; at the end of input, the tail.
    void audioThread(std::shared_ptr<Session> s);
    // Decode; audioPacketQueueLock, then m: empties the PCM queue, resets flags, state 5, session active.
    void beginDecoding(Session& s);
    // Decode; none (decodeDone is atomic): one av_read_frame with the EAGAIN repair, traffic counted.
    Read readPacket(Session& s);
    // Decode; none: posts the stream's title to the station on the main loop when it changed.
    void announceTitle(const std::shared_ptr<Session>& s);
    // Decode; audioPacketQueueLock for the backlog: a running recording gets the queued PCM once, then this.
    void feedRecorder(Session& s, const std::vector<uint8_t>& pcm);
    // Decode; audioPacketQueueLock: appends a chunk; once primed, refills buffers that came back empty.
    void queuePcm(Session& s, std::vector<uint8_t> pcm, bool primed);
    // Decode; those of its steps: one packet through read, title, decode, recorder, queue; false at the end.
    bool readOne(const std::shared_ptr<Session>& s, bool primed);
    // Decode; audioPacketQueueLock per buffer: fills the three buffers and primes the queue.
    void primeQueue(Session& s);
    // Decode; m for the state: starts the primed queue, state 4; an error code on failure.
    int startQueue(Session& s);
    // Decode; waits on queueCond under audioPacketQueueLock (0.5 s at most): PCM taken, or a stop.
    void waitForRoom(Session& s);
    // Decode; waits on queueCond under audioPacketQueueLock: plays out the queued PCM, then stops the queue.
    void drainTail(Session& s);
    // Decode; m: state 7, the listening screen told of an end of input, or the failure reported.
    void finishDecoding(const std::shared_ptr<Session>& s, int failCode);

    // Connection; m: a failure reported (a stop that waits gets its acknowledgement instead).
    void failWithErrorCode(const std::shared_ptr<Session>& s, int code);
    // Any thread, never waits; m on the main loop: a still-current session is released there, the alert shown.
    void postFailure(const std::shared_ptr<Session>& s, int code);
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

}  // namespace

// ---- State -----------------------------------------------------------------

bool UniPlayer::Pipeline::storeState(int st, const Session* owner) {
    bool changed;
    {
        std::lock_guard lk(m);
        if (owner && session.get() != owner) return false;
        changed = state.exchange(st) != st;
    }
    stateCond.notify_all();
    if (changed) {
        const void* obj = identity;
        postToMain([obj] { NotificationCenter::defaultCenter().post(ASStatusChangedNotification, obj); });
    }
    return true;
}

void UniPlayer::Pipeline::threadEnded(Session* s, bool decode) {
    {
        std::lock_guard lk(m);
        s->threads--;
        if (decode) s->decodeRunning = false;
    }
    stateCond.notify_all();
}

void UniPlayer::Pipeline::startConnection() {
    auto s = std::make_shared<Session>();
    std::string address;
    {
        std::lock_guard lk(m);
        session = s;
        s->threads = 1;
        address = url;
    }
    if (!engineThreads().start([self = shared_from_this(), s, address] { self->connectionThread(s, address); })) {
        threadEnded(s.get(), false);
        failWithErrorCode(s, PlayerErrorNetworkConnectionFailed);
    }
}

void UniPlayer::Pipeline::startDecodeThread(const std::shared_ptr<Session>& s) {
    {
        std::lock_guard lk(m);
        s->threads++;
        s->decodeRunning = true;
    }
    s->cancel = false;
    if (!engineThreads().start([self = shared_from_this(), s] { self->audioThread(s); })) {
        threadEnded(s.get(), true);
        failWithErrorCode(s, PlayerErrorAudioDataNotFound);
    }
}

// ---- Connection thread -------------------------------------------------------

void UniPlayer::Pipeline::connectionThread(std::shared_ptr<Session> s, std::string address) {
    setStateFor(s.get(), PlayerStateIdle);
    int code = openInput(*s, address);
    if (code == kStopped) {
        setStateFor(s.get(), PlayerStateStopped);   // the stop's acknowledgement
    } else {
        if (!code) code = openDecoder(*s);
        if (!code) code = openOutput(*s);
        if (code) failWithErrorCode(s, code);
        else handOver(s);
    }
    threadEnded(s.get(), false);
}

int UniPlayer::Pipeline::openInput(Session& s, const std::string& address) {
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return PlayerErrorFileStreamOpenFailed;
    ctx->interrupt_callback.callback = interruptCallback;
    ctx->interrupt_callback.opaque = &s;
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
    if (r >= 0) s.avfContext = ctx;   // on failure FFmpeg has freed it
    if (s.cancel) return kStopped;
    if (r < 0) {
        char msg[128];
        av_strerror(r, msg, sizeof msg);
        logLine("UniPlayer: cannot open %s: %s", address.c_str(), msg);
        return PlayerErrorFileStreamOpenFailed;
    }
    if (avformat_find_stream_info(s.avfContext, nullptr) < 0) return PlayerErrorAudioDataNotFound;
    return 0;
}

int UniPlayer::Pipeline::openDecoder(Session& s) {
    // Every stream is discarded but the last audio one.
    for (unsigned i = 0; i < s.avfContext->nb_streams; i++) {
        AVStream* st = s.avfContext->streams[i];
        st->discard = AVDISCARD_ALL;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) s.audio_index = int(i);
    }
    // No audio stream: nothing could ever be decoded.
    if (s.audio_index < 0) return PlayerErrorCodecNotFound;
    AVStream* st = s.avfContext->streams[s.audio_index];
    st->discard = AVDISCARD_DEFAULT;
    PacketDecoder::OpenError why = PacketDecoder::OpenError::None;
    s.enc = PacketDecoder::open(*st, &why);
    if (!s.enc) return why == PacketDecoder::OpenError::NoDecoder ? PlayerErrorCodecNotFound : PlayerErrorCodecOpenFailed;
    s.pkt = av_packet_alloc();
    if (!s.pkt) return PlayerErrorCodecOpenFailed;
    int rate = s.enc->context()->sample_rate;
    int channels = s.enc->context()->ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0) return PlayerErrorAudioDataNotFound;
    s.audioFormat = pcm16Format(rate, uint32_t(channels));
    s.enc->setTarget(PcmFormat{rate, channels});
    return 0;
}

int UniPlayer::Pipeline::openOutput(Session& s) {
    // A failure is reported rather than leaving the engine silent with its
    // spinner on.
    Session* raw = &s;   // the queue is disposed before the session goes
    std::unique_ptr<AudioQueue> queue;
    OSStatus st = AudioQueue::newOutput(
        s.audioFormat,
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
        return PlayerErrorQueueCreationFailed;
    }
    for (int i = 0; i < kNumBuffers; i++) {
        st = queue->allocateBuffer(kBufferBytes, &s.audioBuffers[i]);
        if (st != noErr) {
            logLine("UniPlayer: audio buffer allocation failed: %d", int(st));
            queue->dispose(true);
            return PlayerErrorQueueBufferAllocationFailed;
        }
    }
    std::lock_guard lk(s.audioPacketQueueLock);
    s.audioQueue = std::move(queue);
    return 0;
}

void UniPlayer::Pipeline::handOver(const std::shared_ptr<Session>& s) {
    {
        std::lock_guard lk(m);
        if (session == s) audioFormat = s->audioFormat;
    }
    if (s->cancel) {
        setStateFor(s.get(), PlayerStateWaitingForData);   // the stop's acknowledgement
    } else if (isCurrent(s.get())) {
        startDecodeThread(s);
    }
}

// ---- Decode thread -------------------------------------------------------------

void UniPlayer::Pipeline::audioThread(std::shared_ptr<Session> s) {
    Session& S = *s;
    beginDecoding(S);
    bool primed = false, started = false, ended = false;
    int failCode = 0;
    while (!S.cancel) {
        if (primed && !started) {
            started = true;
            if ((failCode = startQueue(S))) break;
        }
        if (ended) break;
        while (!S.cancel && !ended && S.queuedBytes() < kQueueLimit)
            if (!readOne(s, primed)) ended = true;
        if (S.cancel) break;
        if (!primed && (ended || S.queuedBytes() >= kQueueLimit)) {
            primeQueue(S);
            primed = true;
            continue;
        }
        if (primed && !ended) waitForRoom(S);
    }
    if (ended && started && !failCode && !S.cancel) drainTail(S);
    S.active = false;
    finishDecoding(s, failCode);
    threadEnded(&S, true);
}

void UniPlayer::Pipeline::beginDecoding(Session& s) {
    s.dropQueuedPcm();
    s.decodeDone = 0;
    s.rec = false;
    s.active = true;
    setStateFor(&s, PlayerStateBuffering);
    AudioSession& audio = AudioSession::shared();
    audio.initialize(identity, {});
    audio.setCategory(kAudioSessionCategory_MediaPlayback);
    audio.setActive(true);
}

UniPlayer::Pipeline::Read UniPlayer::Pipeline::readPacket(Session& s) {
    int r = av_read_frame(s.avfContext, s.pkt);
    AVIOContext* pb = s.avfContext->pb;
    if (r == AVERROR(EAGAIN) && pb && pb->error == AVERROR(EAGAIN)) {
        // Not an end: the I/O layer had nothing yet. Read again shortly.
        pb->eof_reached = 0;
        pb->error = 0;
        s.decodeDone = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Read::Again;
    }
    s.decodeDone = r < 0 ? r : 0;
    if (r < 0) return Read::End;
    if (pb && pb->eof_reached && pb->error == AVERROR(EAGAIN)) {
        pb->eof_reached = 0;
        pb->error = 0;
    }
    if (auto app = AppCore::existing()) app->updateCurrentSessionTraffic(s.pkt->size);
    return Read::Packet;
}

void UniPlayer::Pipeline::announceTitle(const std::shared_ptr<Session>& s) {
    // The stream's own title, copied here where FFmpeg writes it; the main
    // loop gets a copy, and only when it changed.
    const AVDictionaryEntry* e = av_dict_get(s->avfContext->metadata, "StreamTitle", nullptr, 0);
    if (!e) e = av_dict_get(s->avfContext->metadata, "title", nullptr, 0);
    if (!e || !e->value || s->lastTitle == e->value) return;
    s->lastTitle = e->value;
    std::weak_ptr<Pipeline> weak = weak_from_this();
    std::weak_ptr<Session> ws = s;
    postToMain([weak, ws, title = s->lastTitle] {
        auto pipeline = weak.lock();
        auto sess = ws.lock();
        if (!pipeline || !sess || !pipeline->isCurrent(sess.get())) return;
        auto at = UniPlayer::artistAndTrackFromTitle(title);
        if (!at) return;
        auto ls = hooks::listeningScreen();
        auto station = ls ? ls->station() : nullptr;
        if (station) station->updateArtist(at->first, at->second);
    });
}

void UniPlayer::Pipeline::feedRecorder(Session& s, const std::vector<uint8_t>& pcm) {
    Recorder& recorder = Recorder::instance();
    if (!recorder.recordInProgress()) {
        s.rec = false;
        return;
    }
    if (!s.rec) {
        // The recording begins with what is still waiting to be played.
        std::lock_guard lk(s.audioPacketQueueLock);
        for (const Chunk& c : s.audioPacketQueue)
            recorder.enqueData(std::vector<uint8_t>(c.pcm.begin() + long(c.offset), c.pcm.end()));
        s.rec = true;
    }
    recorder.enqueData(pcm);
}

void UniPlayer::Pipeline::queuePcm(Session& s, std::vector<uint8_t> pcm, bool primed) {
    {
        std::lock_guard lk(s.audioPacketQueueLock);
        s.audioPacketQueueSize += pcm.size();
        s.audioPacketQueue.push_back(Chunk{std::move(pcm), 0});
    }
    if (primed) refillParkedBuffers(s);
}

bool UniPlayer::Pipeline::readOne(const std::shared_ptr<Session>& s, bool primed) {
    Session& S = *s;
    Read r = readPacket(S);
    if (r == Read::End) return false;
    if (r == Read::Again) return true;
    announceTitle(s);
    if (S.pkt->stream_index != S.audio_index) {
        av_packet_unref(S.pkt);
        return true;
    }
    std::vector<uint8_t> pcm;
    bool ok = S.enc->decode(*S.pkt, pcm);
    av_packet_unref(S.pkt);
    if (!ok || pcm.empty()) return true;   // a bad packet is skipped
    feedRecorder(S, pcm);
    queuePcm(S, std::move(pcm), primed);
    return true;
}

void UniPlayer::Pipeline::primeQueue(Session& s) {
    for (int i = 0; i < kNumBuffers; i++) fillAudioBuffer(s, i);
    s.audioQueue->prime();
}

int UniPlayer::Pipeline::startQueue(Session& s) {
    OSStatus st = s.audioQueue->start();
    if (st != noErr) {
        logLine("UniPlayer: audio queue start failed: %d", int(st));
        return PlayerErrorQueueStartFailed;
    }
    setStateFor(&s, PlayerStatePlaying);
    return 0;
}

void UniPlayer::Pipeline::waitForRoom(Session& s) {
    std::unique_lock lk(s.audioPacketQueueLock);
    s.queueCond.wait_for(lk, std::chrono::milliseconds(500),
                         [&] { return s.cancel.load() || s.audioPacketQueueSize < kQueueLimit; });
}

void UniPlayer::Pipeline::drainTail(Session& s) {
    bool stopIssued = false;
    std::unique_lock lk(s.audioPacketQueueLock);
    while (!s.cancel) {
        bool out = std::any_of(std::begin(s.bufferOut), std::end(s.bufferOut), [](bool b) { return b; });
        if (s.audioPacketQueue.empty() && !stopIssued) {
            lk.unlock();
            refillParkedBuffers(s);
            OSStatus st = s.audioQueue->stop(false);
            if (st != noErr) logLine("Error: Failed to stop audio queue: %d", int(st));
            else logLine("Stopped audio queue");
            stopIssued = true;
            lk.lock();
            continue;
        }
        if (stopIssued && !out && s.audioPacketQueue.empty()) break;
        if (stopIssued && !s.audioQueue->isRunning() && s.audioPacketQueue.empty()) break;
        s.queueCond.wait_for(lk, std::chrono::milliseconds(50));
    }
}

void UniPlayer::Pipeline::finishDecoding(const std::shared_ptr<Session>& s, int failCode) {
    if (failCode) {
        setStateFor(s.get(), PlayerStateStopped);
        postFailure(s, failCode);
        return;
    }
    if (!s->cancel && isCurrent(s.get())) {
        // The input ended by itself: the listening screen learns that
        // playback stopped. Handed over without waiting (a waiting call would
        // deadlock against a stop running on the main loop).
        postToMain([] {
            if (auto ls = hooks::listeningScreen()) {
                ls->setIsPlayingNow(false);
                ls->displayPlayPauseBttn();
            }
        });
    }
    setStateFor(s.get(), PlayerStateStopped);
}

void UniPlayer::Pipeline::failWithErrorCode(const std::shared_ptr<Session>& s, int code) {
    if (s->cancel) {
        // A stop is waiting: it gets its acknowledgement, the user no alert.
        setStateFor(s.get(), PlayerStateStopped);
        return;
    }
    if (!setStateFor(s.get(), PlayerStateStopped)) return;   // a newer play owns the engine
    postFailure(s, code);
}

void UniPlayer::Pipeline::postFailure(const std::shared_ptr<Session>& s, int code) {
    std::weak_ptr<Pipeline> weak = weak_from_this();
    std::weak_ptr<Session> ws = s;
    postToMain([weak, ws, code] {
        auto pipeline = weak.lock();
        auto sess = ws.lock();
        if (!pipeline || !sess || !pipeline->isCurrent(sess.get())) return;
        pipeline->releaseSession();
        showErrorAlert(code);
    });
}

// ---- Main-loop operations --------------------------------------------------

bool UniPlayer::Pipeline::waitBounded(Session* s, const std::function<bool()>& done) {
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

void UniPlayer::Pipeline::releaseSession() {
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

void UniPlayer::Pipeline::stop() {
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

UniPlayer::UniPlayer() : pipeline_(std::make_shared<Pipeline>()) {
    pipeline_->identity = static_cast<const PlayerProtocol*>(this);
}

UniPlayer::~UniPlayer() {
    stop();
    AudioSession::shared().removeListener(pipeline_->identity);
}

void UniPlayer::setUrl(const std::string& url) {
    std::lock_guard lk(pipeline_->m);
    pipeline_->url = url;
}

std::string UniPlayer::url() const {
    std::lock_guard lk(pipeline_->m);
    return pipeline_->url;
}

PlayerState UniPlayer::state() const { return PlayerState(pipeline_->state.load()); }

AudioStreamBasicDescription UniPlayer::audioFormat() const {
    std::lock_guard lk(pipeline_->m);
    return pipeline_->audioFormat;
}

const AVCodecContext* UniPlayer::inputCodecContext() const {
    std::lock_guard lk(pipeline_->m);
    return pipeline_->session && pipeline_->session->enc ? pipeline_->session->enc->context() : nullptr;
}

void UniPlayer::play() {
    if (url().empty()) return;
    // A play while another stream still runs replaces it cleanly.
    bool held;
    {
        std::lock_guard lk(pipeline_->m);
        held = pipeline_->session != nullptr;
    }
    if (held && state() != PlayerStateStopped) pipeline_->stop();
    pipeline_->releaseSession();
    pipeline_->startConnection();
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
        std::lock_guard lk(pipeline_->m);
        s = pipeline_->session;
    }
    if (!s) {
        pipeline_->setState(PlayerStatePaused);
        return;
    }
    pipeline_->setState(PlayerStateStopping);
    s->cancel = true;
    s->wakeDecodeThread();
    // Bounded like stop: a decode thread stuck in a network read is
    // interrupted, and one that does not come back is left behind.
    bool back = pipeline_->waitBounded(s.get(), [&] { return !s->decodeRunning; });
    if (!back || s->interruptFired) {
        // The input cannot be read on from here: resume connects afresh.
        pipeline_->releaseSession();
    } else {
        s->active = false;
        if (s->audioQueue) s->audioQueue->stop(true);
        s->dropQueuedPcm();
        s->interrupt = false;
    }
    pipeline_->setState(PlayerStatePaused);
}

void UniPlayer::resume() {
    int st = state();
    std::shared_ptr<Session> s;
    {
        std::lock_guard lk(pipeline_->m);
        s = pipeline_->session;
    }
    if ((st == PlayerStatePaused || st == PlayerStateWaitingForData) && s && s->audioQueue && !s->interruptFired) {
        bool idle;
        {
            std::lock_guard lk(pipeline_->m);
            idle = !s->decodeRunning;
        }
        if (idle) {
            pipeline_->startDecodeThread(s);
            return;
        }
    }
    play();
}

void UniPlayer::stop() { pipeline_->stop(); }

void UniPlayer::joinThreads() { engineThreads().joinAll(); }

std::optional<std::pair<std::string, std::string>> UniPlayer::artistAndTrackFromTitle(const std::string& title) {
    if (title.empty() || utf8Length(title) <= 3) return std::nullopt;
    return splitSongText(title);
}

}  // namespace kvn
