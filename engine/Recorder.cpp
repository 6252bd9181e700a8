#include "engine/Recorder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "engine/PlayerProtocol.h"
#include "engine/RecorderHooks.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioFileWriter.h"

namespace kvn {

// ---------------------------------------------------------------------------
// Saving-overlay hooks registry.
namespace hooks {
namespace {
std::mutex& progressMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<RecorderProgressHooks>& progressHooks() {
    static std::shared_ptr<RecorderProgressHooks> h;
    return h;
}
}  // namespace
void setRecorderProgress(std::shared_ptr<RecorderProgressHooks> h) {
    std::lock_guard l(progressMutex());
    progressHooks() = std::move(h);
}
std::shared_ptr<RecorderProgressHooks> recorderProgress() {
    std::lock_guard l(progressMutex());
    return progressHooks();
}
}  // namespace hooks

namespace {

// Queued on the main loop, never waited for: a recorder thread must not block
// on the main loop (which may itself be waiting for an engine thread that is
// stopping this recorder).
void postProgress(std::function<void(RecorderProgressHooks&)> call) {
    if (!hooks::recorderProgress()) return;
    postToMain([call = std::move(call)] {
        if (auto h = hooks::recorderProgress()) call(*h);
    });
}

// A media status for a log line: four characters when it is a code, else the number.
std::string statusText(OSStatus st) {
    char c[4] = {char((uint32_t(st) >> 24) & 0xFF), char((uint32_t(st) >> 16) & 0xFF), char((uint32_t(st) >> 8) & 0xFF),
                 char(uint32_t(st) & 0xFF)};
    for (char ch : c)
        if (ch < 32 || ch > 126) return std::to_string(st);
    return std::string(c, 4);
}

std::string avError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// Below this rate LAME cannot keep 128 kbit/s (MPEG-2.5 tops out lower).
constexpr int kMinRate = 16000;

// LAME takes only its own rates; the nearest one that carries 128 kbit/s
// (ties: the higher) is used and the resampler converts.
int chooseRate(const AVCodec* codec, int wanted) {
    if (!codec->supported_samplerates) return std::max(wanted, kMinRate);
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r < kMinRate) continue;
        if (*r == wanted) return wanted;
        if (best == 0 || std::abs(*r - wanted) < std::abs(best - wanted) ||
            (std::abs(*r - wanted) == std::abs(best - wanted) && *r > best))
            best = *r;
    }
    return best ? best : wanted;
}

AVSampleFormat chooseSampleFormat(const AVCodec* codec) {
    if (!codec->sample_fmts) return AV_SAMPLE_FMT_S16P;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16P) return *f;
    return codec->sample_fmts[0];
}

constexpr int kBitRate = 128000;

}  // namespace

// ---------------------------------------------------------------------------
// One MP3 recording: its encoder, resampler, FIFO, muxer and encoding thread.
//
// Ownership across threads: the encoder, FIFO and muxer are used by the
// encoding thread only, until the finishing thread has joined it; from then
// on by the finishing thread only. The chunk queue is guarded by queueMutex.
struct Recorder::Mp3Recording {
    std::string path;
    int inRate = 0;
    int inChannels = 0;
    AVChannelLayout inLayout{};

    AVFormatContext* oc = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* cc = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    int64_t nextPts = 0;
    uint8_t** convBuf = nullptr;   // resampler output, planar
    int convCapacity = 0;          // samples per channel in convBuf
    bool headerWritten = false;
    // Told once, on the thread that writes, when the file stops taking data
    // (a full disk): the recording is then stopped with an error.
    std::function<void()> onWriteError;
    bool writeFailed = false;   // the writing thread only

    // The encoding thread's run loop: chunks in the order handed over.
    std::mutex queueMutex;
    std::condition_variable queueCond;      // work arrived / stop asked
    std::condition_variable progressCond;   // a chunk was encoded
    std::deque<std::vector<uint8_t>> queue; // guarded by queueMutex
    bool encoding = true;                   // guarded by queueMutex
    std::thread thread;

    // Chunks handed over / encoded since the start (the finishing thread
    // reads them together for its percentage).
    std::atomic<int64_t> input{0};
    std::atomic<int64_t> encoded{0};
    // Whole PCM frames accepted: decides at stop whether the file has audio.
    std::atomic<int64_t> acceptedFrames{0};

    ~Mp3Recording() { release(); }

    bool open(std::string& error);
    void encodeChunk(const std::vector<uint8_t>& chunk);
    void encodeFifo(bool flush);
    void sendFrame(AVFrame* f);
    bool finish();
    void release();
    void runEncodingLoop();
};

bool Recorder::Mp3Recording::open(std::string& error) {
    const AVOutputFormat* fmt = av_guess_format("mp3", nullptr, nullptr);
    if (!fmt) { error = "Could not find suitable output format\n"; return false; }
    int r = avformat_alloc_output_context2(&oc, fmt, nullptr, path.c_str());
    if (r < 0 || !oc) { error = "Memory error\n"; return false; }
    // By name: Debian also ships another MP3 encoder, which would be found first by id.
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec) { error = "codec not found\n"; return false; }
    stream = avformat_new_stream(oc, nullptr);
    if (!stream) { error = "Could not alloc stream\n"; return false; }
    stream->id = 0;
    cc = avcodec_alloc_context3(codec);
    if (!cc) { error = "Memory error\n"; return false; }
    cc->codec_type = AVMEDIA_TYPE_AUDIO;
    cc->bit_rate = kBitRate;
    cc->sample_rate = chooseRate(codec, inRate);
    av_channel_layout_default(&cc->ch_layout, std::min(inChannels, 2));   // LAME: mono or stereo
    cc->sample_fmt = chooseSampleFormat(codec);
    cc->time_base = AVRational{1, cc->sample_rate};
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(cc, codec, nullptr)) < 0) {
        error = "could not open codec: " + avError(r) + "\n";
        return false;
    }
    if ((r = avcodec_parameters_from_context(stream->codecpar, cc)) < 0) {
        error = "could not open codec\n";
        return false;
    }
    stream->time_base = cc->time_base;

    // The input is always interleaved 16-bit; LAME wants planar samples, and
    // perhaps another rate or layout, so the resampler always sits between.
    av_channel_layout_default(&inLayout, inChannels);
    r = swr_alloc_set_opts2(&swr, &cc->ch_layout, cc->sample_fmt, cc->sample_rate, &inLayout,
                            AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
    if (r < 0 || !swr || swr_init(swr) < 0) { error = "Could not set up the resampler\n"; return false; }
    fifo = av_audio_fifo_alloc(cc->sample_fmt, cc->ch_layout.nb_channels,
                               std::max(cc->frame_size, 1152) * 4);
    frame = av_frame_alloc();
    pkt = av_packet_alloc();
    if (!fifo || !frame || !pkt) { error = "Memory error\n"; return false; }

    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        if ((r = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
            error = "Could not open '" + path + "'\n";
            return false;
        }
    }
    av_dump_format(oc, 0, path.c_str(), 1);
    if ((r = avformat_write_header(oc, nullptr)) < 0) {
        error = "Could not write the header: " + avError(r) + "\n";
        return false;
    }
    headerWritten = true;
    return true;
}

void Recorder::Mp3Recording::sendFrame(AVFrame* f) {
    int r = avcodec_send_frame(cc, f);
    if (r < 0 && r != AVERROR_EOF) {
        logLine("Error while encoding audio frame: %s", avError(r).c_str());
        return;
    }
    while ((r = avcodec_receive_packet(cc, pkt)) >= 0) {
        av_packet_rescale_ts(pkt, cc->time_base, stream->time_base);
        pkt->stream_index = stream->index;
        pkt->flags |= AV_PKT_FLAG_KEY;
        // Output errors are sticky in the I/O context and surface when its
        // buffer is flushed, so both are checked.
        if (av_interleaved_write_frame(oc, pkt) != 0 || (oc->pb && oc->pb->error < 0)) {
            if (!writeFailed) {
                writeFailed = true;
                std::fputs("Error while writing audio frame\n", stderr);
                if (onWriteError) onWriteError();
            }
        }
        av_packet_unref(pkt);
    }
}

// Encodes every whole encoder frame in the FIFO; with flush also the last,
// shorter one.
void Recorder::Mp3Recording::encodeFifo(bool flush) {
    const int frameSize = cc->frame_size > 0 ? cc->frame_size : 1152;
    while (true) {
        int avail = av_audio_fifo_size(fifo);
        if (avail <= 0 || (avail < frameSize && !flush)) break;
        int n = std::min(avail, frameSize);
        av_frame_unref(frame);
        frame->nb_samples = n;
        frame->format = cc->sample_fmt;
        frame->sample_rate = cc->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &cc->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
            logLine("Error while encoding audio frame: out of memory");
            av_audio_fifo_drain(fifo, n);
            continue;
        }
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) < n) break;
        frame->pts = nextPts;
        nextPts += n;
        sendFrame(frame);
    }
}

void Recorder::Mp3Recording::encodeChunk(const std::vector<uint8_t>& chunk) {
    const int bytesPerFrame = 2 * inChannels;
    const int inSamples = int(chunk.size() / size_t(bytesPerFrame));
    if (inSamples <= 0) return;
    int outMax = swr_get_out_samples(swr, inSamples);
    if (outMax <= 0) return;
    if (outMax > convCapacity) {
        if (convBuf) av_freep(&convBuf[0]);
        av_freep(&convBuf);
        if (av_samples_alloc_array_and_samples(&convBuf, nullptr, cc->ch_layout.nb_channels, outMax,
                                               cc->sample_fmt, 0) < 0) {
            convCapacity = 0;
            logLine("Error while encoding audio frame: out of memory");
            return;
        }
        convCapacity = outMax;
    }
    const uint8_t* in[1] = {chunk.data()};
    int got = swr_convert(swr, convBuf, outMax, in, inSamples);
    if (got < 0) {
        logLine("Error while resampling audio: %s", avError(got).c_str());
        return;
    }
    if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(convBuf), got) < got) {
        logLine("Error while buffering audio: out of memory");
        return;
    }
    encodeFifo(false);
}

void Recorder::Mp3Recording::runEncodingLoop() {
    while (true) {
        std::vector<uint8_t> chunk;
        {
            std::unique_lock lk(queueMutex);
            queueCond.wait(lk, [&] { return !queue.empty() || !encoding; });
            if (queue.empty()) return;   // encoding ended and nothing is left
            chunk = std::move(queue.front());
            queue.pop_front();
        }
        encodeChunk(chunk);
        {
            std::lock_guard lk(queueMutex);
            encoded.fetch_add(1);
        }
        progressCond.notify_all();
    }
}

// Finishing thread, after the encoding thread has ended: the resampler's
// tail, the last partial frame and the encoder's delayed frames reach the
// file, then the trailer. False when the file could not be completed.
bool Recorder::Mp3Recording::finish() {
    if (!oc) return false;
    if (swr && convBuf) {
        int got = swr_convert(swr, convBuf, convCapacity, nullptr, 0);
        if (got > 0) av_audio_fifo_write(fifo, reinterpret_cast<void**>(convBuf), got);
    }
    encodeFifo(true);
    sendFrame(nullptr);   // drain the encoder
    bool ok = true;
    int r = av_write_trailer(oc);
    if (r < 0) {
        logLine("Could not write the trailer of '%s': %s", path.c_str(), avError(r).c_str());
        ok = false;
    }
    headerWritten = false;
    if (oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) {
        if (oc->pb->error < 0) ok = false;
        if (avio_closep(&oc->pb) < 0) ok = false;
    }
    if (!ok) logLine("Recording '%s' may be incomplete", path.c_str());
    return ok;
}

void Recorder::Mp3Recording::release() {
    if (oc && oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
    if (oc) avformat_free_context(oc);
    oc = nullptr;
    stream = nullptr;
    avcodec_free_context(&cc);
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    fifo = nullptr;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    if (convBuf) av_freep(&convBuf[0]);
    av_freep(&convBuf);
    convCapacity = 0;
    av_channel_layout_uninit(&inLayout);
}

// A stopped MP3 recording and the thread that finishes it.
struct Recorder::FinishingRecording {
    std::shared_ptr<Mp3Recording> rec;
    std::thread thread;
    std::atomic<bool> done{false};
};

// ---------------------------------------------------------------------------

Recorder& Recorder::instance() {
    // Never destroyed: engine threads may still ask it during exit. The
    // application calls waitUntilFinished() before it quits.
    static Recorder* r = new Recorder();
    return *r;
}

Recorder::Recorder() = default;

Recorder::~Recorder() {
    {
        std::unique_lock lk(recorderLock_);
        stopLocked(lk);
    }
    waitUntilFinished();
}

RecordingMode Recorder::mode() const {
    std::lock_guard l(recorderLock_);
    return mode_;
}

void Recorder::reportError() {
    // Main loop, queued: the caller may hold an engine lock the main loop waits for.
    postToMain([this] { NotificationCenter::defaultCenter().post("errorWhileRecording", this); });
}

bool Recorder::startRecord(const AudioStreamBasicDescription& format, const std::string& filePath,
                           uint32_t fileType) {
    reapFinished();
    std::unique_lock lk(recorderLock_);
    if (recordInProgress_.load()) return false;
    if (fileType == FileTypeHintNone) fileType = kAudioFileCAFType;
    OSStatus status = noErr;
    auto file = AudioFileWriter::create(filePath, fileType, format, &status);
    if (!file) {
        lk.unlock();
        logLine("Could not create the recording file '%s': %s", filePath.c_str(), statusText(status).c_str());
        reportError();
        return false;
    }
    inputFormat_ = format;
    mRecordPacket_ = 0;
    mRecordFile_ = std::move(file);
    mode_ = RecordingModePackets;
    recordInProgress_.store(true, std::memory_order_release);   // only now that the file exists
    return true;
}

void Recorder::savePackets(const void* bytes, uint32_t numberBytes, uint32_t numberPackets,
                           const AudioStreamPacketDescription* packetDescriptions) {
    std::unique_lock lk(recorderLock_);
    if (!recordInProgress_.load() || mode_ != RecordingModePackets || !mRecordFile_) return;
    uint32_t n = numberPackets;
    OSStatus st = mRecordFile_->writePackets(numberBytes, packetDescriptions, mRecordPacket_, &n, bytes);
    if (st == noErr) {
        mRecordPacket_ += n;
        return;
    }
    logLine("Error writing recorded packets: %s", statusText(st).c_str());
    stopLocked(lk);
    lk.unlock();
    reportError();
}

bool Recorder::startRecordAtFilePath(const std::string& path, int sampleRate, int channels) {
    reapFinished();
    std::unique_lock lk(recorderLock_);
    if (recordInProgress_.load()) return false;
    auto rec = std::make_shared<Mp3Recording>();
    rec->path = path;
    rec->inRate = sampleRate;
    rec->inChannels = channels;
    std::string error;
    bool ok = false;
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = "Could not open '" + path + "'\n";
    } else if (sampleRate <= 0 || sampleRate > 768000 || channels <= 0 || channels > 8) {
        error = "Invalid output format parameters\n";
    } else {
        ok = rec->open(error);
    }
    if (!ok) {
        rec->release();   // nothing left open
        lk.unlock();
        std::fputs(error.c_str(), stderr);
        reportError();
        return false;
    }
    rec->onWriteError = [this, r = rec.get()] { failRecording(r); };
    rec->thread = std::thread([r = rec.get()] { r->runEncodingLoop(); });
    mp3_ = std::move(rec);
    mode_ = RecordingModeMP3;
    recordInProgress_.store(true, std::memory_order_release);
    return true;
}

void Recorder::enqueData(std::vector<uint8_t> data) {
    std::lock_guard lk(recorderLock_);
    if (!recordInProgress_.load() || mode_ != RecordingModeMP3 || !mp3_) return;
    auto& rec = *mp3_;
    rec.acceptedFrames.fetch_add(int64_t(data.size() / size_t(2 * rec.inChannels)));
    {
        std::lock_guard q(rec.queueMutex);
        rec.input.fetch_add(1);
        rec.queue.push_back(std::move(data));
    }
    rec.queueCond.notify_one();
}

void Recorder::enqueData(const void* bytes, size_t size) {
    if (!recordInProgress()) return;   // spare the copy
    const auto* p = static_cast<const uint8_t*>(bytes);
    enqueData(std::vector<uint8_t>(p, p + (p ? size : 0)));
}

bool Recorder::stopRecord(bool) {
    bool hadAudio;
    {
        std::unique_lock lk(recorderLock_);
        hadAudio = stopLocked(lk);
    }
    reapFinished();
    return hadAudio;
}

// Under recorderLock_. Returns whether the recording had audio.
bool Recorder::stopLocked(std::unique_lock<std::mutex>&) {
    if (!recordInProgress_.load()) return false;
    recordInProgress_.store(false, std::memory_order_release);
    bool hadAudio = false;
    if (mode_ == RecordingModePackets) {
        if (mRecordFile_) {
            hadAudio = mRecordFile_->byteCount() > 0;
            if (mRecordFile_->close() != noErr) logLine("Error closing the recording file");
            mRecordFile_.reset();
        }
        mRecordPacket_ = 0;
        return hadAudio;
    }
    auto rec = std::move(mp3_);
    mp3_.reset();
    mRecordPacket_ = 0;
    if (!rec) return false;
    hadAudio = rec->acceptedFrames.load() > 0;
    postProgress([](RecorderProgressHooks& h) { h.showProgress(); });
    auto fin = std::make_shared<FinishingRecording>();
    fin->rec = rec;
    FinishingRecording* f = fin.get();
    // The thread is started before the record is shared, so whoever finds it
    // in finishing_ can join it.
    f->thread = std::thread([f] {
        auto& r = *f->rec;
        {
            // Wait until every accepted chunk is encoded, telling the overlay
            // how far it is once a second.
            std::unique_lock q(r.queueMutex);
            while (r.encoded.load() != r.input.load()) {
                int pct = int(r.encoded.load() * 100 / std::max<int64_t>(r.input.load(), 1));
                postProgress([pct](RecorderProgressHooks& h) { h.updateProgress(std::to_string(pct) + " %"); });
                r.progressCond.wait_for(q, std::chrono::seconds(1),
                                        [&] { return r.encoded.load() == r.input.load(); });
            }
            r.encoding = false;
        }
        postProgress([](RecorderProgressHooks& h) { h.updateProgress("100 %"); });
        r.queueCond.notify_all();
        if (r.thread.joinable()) r.thread.join();
        r.finish();
        r.release();
        postProgress([](RecorderProgressHooks& h) { h.hideProgress(); });
        f->done.store(true);
    });
    {
        std::lock_guard fl(finishLock_);
        finishing_.push_back(std::move(fin));
    }
    return hadAudio;
}

// Encoding or finishing thread: the file of rec stopped taking data. When
// rec is still the running recording it is stopped and the error posted;
// one that is already being finished only logs (see finish()).
void Recorder::failRecording(const Mp3Recording* rec) {
    {
        std::unique_lock lk(recorderLock_);
        if (!recordInProgress_.load() || mp3_.get() != rec) return;
        stopLocked(lk);
    }
    reportError();
}

void Recorder::errorWhileRecording() {
    {
        std::unique_lock lk(recorderLock_);
        stopLocked(lk);
    }
    reportError();
}

void Recorder::reapFinished() {
    std::vector<std::shared_ptr<FinishingRecording>> done;
    {
        std::lock_guard fl(finishLock_);
        auto it = std::stable_partition(finishing_.begin(), finishing_.end(),
                                        [](const auto& f) { return !f->done.load(); });
        done.assign(it, finishing_.end());
        finishing_.erase(it, finishing_.end());
    }
    for (auto& f : done)
        if (f->thread.joinable()) f->thread.join();
}

void Recorder::waitUntilFinished() {
    std::vector<std::shared_ptr<FinishingRecording>> all;
    {
        std::lock_guard fl(finishLock_);
        all.swap(finishing_);
    }
    for (auto& f : all)
        if (f->thread.joinable()) f->thread.join();
}

int Recorder::finishingCount() const {
    std::lock_guard fl(finishLock_);
    int n = 0;
    for (auto& f : finishing_)
        if (!f->done.load()) ++n;
    return n;
}

}  // namespace kvn
