// The output audio queue. Enqueued compressed buffers are decoded on the
// queue's thread as soon as they arrive, into a FIFO of PCM chunks; the
// output pulls from the FIFO, and when the last chunk of a buffer has been
// pulled the buffer is "done" and handed back on the queue's thread. So a
// buffer comes back when its audio was played, which paces the producer.
//
// Locking: `m` guards every field marked so. The output's pull takes `m`
// for a copy only. Output methods (open/start/pause/close) are never called
// while holding `m`: SDL holds its device lock around the pull, and pausing
// the device waits for that lock.
#include "platform/media/AudioQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/media/AudioOutput.h"
#include "platform/media/PacketDecoder.h"

namespace kvn {

namespace {

struct Chunk {
    std::vector<uint8_t> own;       // decoded PCM (compressed input)
    const uint8_t* data = nullptr;  // into `own` or into the buffer itself (PCM input)
    size_t size = 0;
    size_t pos = 0;
    AudioQueueBuffer* done = nullptr;   // handed back when this chunk has been played
};

struct Pending {
    AudioQueueBuffer* buf = nullptr;
    std::vector<AudioStreamPacketDescription> descs;
};

struct BufferStorage {
    std::vector<uint8_t> bytes;
    std::unique_ptr<AudioQueueBuffer> buf;
};

}  // namespace

struct AudioQueue::Impl {
    AudioQueue* owner = nullptr;
    AudioStreamBasicDescription fmt;
    bool pcm = false;
    OutputCallback callback;
    std::unique_ptr<AudioOutput> output;   // open/start/pause/close never under m

    // Decoder: queue's thread only (and the destructor after join).
    int codecId = AV_CODEC_ID_NONE;
    std::unique_ptr<PacketDecoder> dec;   // its PCM form is fixed at the first frame

    std::mutex m;
    std::condition_variable cv;       // wakes the queue's thread
    std::condition_variable cvIdle;   // decoding caught up (prime/flush/start)
    std::vector<BufferStorage> buffers;       // guarded by m
    std::deque<Pending> pending;              // guarded by m
    bool decoding = false;                    // guarded by m
    std::deque<Chunk> fifo;                   // guarded by m
    std::vector<AudioQueueBuffer*> completed; // guarded by m
    std::vector<uint32_t> runningEvents;      // guarded by m
    PropertyListener runningListener;         // guarded by m
    std::vector<uint8_t> cookie;              // guarded by m
    bool anyEnqueued = false;                 // guarded by m
    int queued = 0;                           // guarded by m
    bool running = false;                     // guarded by m
    bool stopAfterDrain = false;              // guarded by m
    bool outputPaused = false;                // guarded by m: pause() without a later start()
    bool outputOpened = false;                // guarded by m
    bool outFmtKnown = false;                 // guarded by m
    PcmFormat outFmt;                         // guarded by m (fixed once known)
    bool disposed = false;                    // guarded by m
    bool quit = false;                        // guarded by m
    uint64_t epoch = 0;                       // guarded by m; bumped by immediate stop
    uint64_t framesPlayed = 0;                // guarded by m
    std::thread thread;
    std::thread::id threadId;

    bool ours(AudioQueueBuffer* b) const {
        for (auto& s : buffers)
            if (s.buf.get() == b) return true;
        return false;
    }

    // Output thread: copies queued PCM; never blocks beyond `m`.
    size_t pull(uint8_t* dst, size_t bytes) {
        std::lock_guard<std::mutex> lk(m);
        if (!running) return 0;
        size_t bpf = size_t(outFmt.bytesPerFrame());
        bytes -= bytes % bpf;
        size_t copied = 0;
        bool notify = false;
        while (copied < bytes && !fifo.empty()) {
            Chunk& c = fifo.front();
            size_t n = std::min(bytes - copied, c.size - c.pos);
            if (n) std::memcpy(dst + copied, c.data + c.pos, n);
            copied += n;
            c.pos += n;
            if (c.pos >= c.size) {
                if (c.done) {
                    completed.push_back(c.done);
                    --queued;
                    notify = true;
                }
                fifo.pop_front();
            }
        }
        // Zero-length chunks (buffers that decoded to nothing) at the head are done too.
        while (!fifo.empty() && fifo.front().size == 0) {
            if (fifo.front().done) {
                completed.push_back(fifo.front().done);
                --queued;
                notify = true;
            }
            fifo.pop_front();
        }
        framesPlayed += copied / bpf;
        if (fifo.empty() && stopAfterDrain) notify = true;
        if (notify) cv.notify_all();
        return copied;
    }

    // Queue's thread, without `m`.
    bool openDecoder() {
        std::vector<uint8_t> ck;
        {
            std::lock_guard<std::mutex> lk(m);
            ck = cookie;
        }
        dec = PacketDecoder::open(codecId, int(fmt.mSampleRate), int(fmt.mChannelsPerFrame), ck);
        if (!dec) return false;
        dec->setTargetRule([this](int rate, int channels) {
            // The output format follows the decoder's first frame (at most two channels).
            std::lock_guard<std::mutex> lk(m);
            if (!outFmtKnown) {
                outFmt.sampleRate = rate > 0 ? rate : int(fmt.mSampleRate);
                outFmt.channels = std::min(2, std::max(1, channels));
                outFmtKnown = true;
            }
            return outFmt;
        });
        return true;
    }

    // Queue's thread, without `m`.
    std::vector<uint8_t> decode(const Pending& p) {
        std::vector<uint8_t> out;
        if (!dec && !openDecoder()) return out;
        const uint8_t* base = static_cast<const uint8_t*>(p.buf->mAudioData);
        for (const auto& d : p.descs) {
            if (d.mStartOffset < 0 || uint64_t(d.mStartOffset) + d.mDataByteSize > p.buf->mAudioDataByteSize) continue;
            dec->decode(base + d.mStartOffset, d.mDataByteSize, out);   // a damaged packet is skipped
        }
        return out;
    }

    void threadMain() {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            cv.wait(lk, [&] {
                return quit || !completed.empty() || !runningEvents.empty() || !pending.empty() ||
                       (stopAfterDrain && pending.empty() && !decoding && fifo.empty());
            });
            if (quit) break;
            if (!completed.empty()) {
                std::vector<AudioQueueBuffer*> done;
                done.swap(completed);
                lk.unlock();
                for (auto* b : done)
                    if (callback) callback(*owner, b);
                lk.lock();
                continue;
            }
            if (!runningEvents.empty()) {
                std::vector<uint32_t> ev;
                ev.swap(runningEvents);
                PropertyListener l = runningListener;
                lk.unlock();
                for (size_t i = 0; i < ev.size(); ++i)
                    if (l) l(*owner, kAudioQueueProperty_IsRunning);
                lk.lock();
                continue;
            }
            if (!pending.empty()) {
                Pending p = std::move(pending.front());
                pending.pop_front();
                decoding = true;
                uint64_t ep = epoch;
                lk.unlock();
                std::vector<uint8_t> pcmOut = decode(p);
                lk.lock();
                decoding = false;
                if (ep == epoch && !quit) {
                    Chunk c;
                    c.own = std::move(pcmOut);
                    c.data = c.own.data();
                    c.size = c.own.size();
                    c.done = p.buf;
                    fifo.push_back(std::move(c));
                } else if (!quit) {
                    completed.push_back(p.buf);   // dropped by an immediate stop meanwhile
                    --queued;
                }
                cvIdle.notify_all();
                continue;
            }
            if (stopAfterDrain && fifo.empty() && !decoding) {
                stopAfterDrain = false;
                running = false;
                runningEvents.push_back(0);
                lk.unlock();
                if (output) output->pause();
                lk.lock();
                continue;
            }
        }
    }

    // Waits until every pending buffer has been decoded (bounded).
    void waitDecoded(std::unique_lock<std::mutex>& lk, double seconds) {
        cvIdle.wait_for(lk, std::chrono::duration<double>(seconds),
                        [&] { return quit || (pending.empty() && !decoding); });
    }
};

AudioQueue::AudioQueue() : d_(std::make_shared<Impl>()) { d_->owner = this; }

AudioQueue::~AudioQueue() { dispose(true); }

OSStatus AudioQueue::newOutput(const AudioStreamBasicDescription& format, OutputCallback callback,
                               std::unique_ptr<AudioQueue>& outQueue, std::unique_ptr<AudioOutput> output) {
    outQueue.reset();
    std::unique_ptr<AudioQueue> q(new AudioQueue());
    Impl& d = *q->d_;
    d.fmt = format;
    d.callback = std::move(callback);
    d.output = std::move(output);
    if (format.mFormatID == kAudioFormatLinearPCM) {
        if (format.mBitsPerChannel != 16 || (format.mFormatFlags & kAudioFormatFlagIsFloat) ||
            (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) || format.mChannelsPerFrame < 1 ||
            format.mChannelsPerFrame > 8 || format.mSampleRate < 1000 || format.mSampleRate > 384000)
            return kAudioQueueErr_InvalidParameter;
        d.pcm = true;
        d.outFmt.sampleRate = int(format.mSampleRate);
        d.outFmt.channels = int(format.mChannelsPerFrame);
        d.outFmtKnown = true;
    } else {
        AVCodecID id = AV_CODEC_ID_NONE;
        if (format.mFormatID == kAudioFormatMPEGLayer3) id = AV_CODEC_ID_MP3;
        else if (format.mFormatID == kAudioFormatMPEGLayer2) id = AV_CODEC_ID_MP2;
        else if (format.mFormatID == kAudioFormatMPEGLayer1) id = AV_CODEC_ID_MP1;
        else if (format.mFormatID == kAudioFormatMPEG4AAC) id = AV_CODEC_ID_AAC;
        if (!PacketDecoder::canDecode(id)) return kAudioQueueErr_CodecNotFound;
        d.codecId = id;
        if (format.mSampleRate <= 0) return kAudioQueueErr_InvalidParameter;
    }
    Impl* ip = q->d_.get();
    d.thread = std::thread([ip] { ip->threadMain(); });
    d.threadId = d.thread.get_id();
    outQueue = std::move(q);
    return noErr;
}

OSStatus AudioQueue::addPropertyListener(uint32_t propertyID, PropertyListener listener) {
    if (propertyID != kAudioQueueProperty_IsRunning) return kAudioQueueErr_InvalidProperty;
    std::lock_guard<std::mutex> lk(d_->m);
    if (d_->disposed) return kAudioQueueErr_DisposalPending;
    d_->runningListener = std::move(listener);
    return noErr;
}

OSStatus AudioQueue::removePropertyListener(uint32_t propertyID) {
    if (propertyID != kAudioQueueProperty_IsRunning) return kAudioQueueErr_InvalidProperty;
    std::lock_guard<std::mutex> lk(d_->m);
    d_->runningListener = nullptr;
    return noErr;
}

OSStatus AudioQueue::setProperty(uint32_t propertyID, const void* data, uint32_t size) {
    if (propertyID != kAudioQueueProperty_MagicCookie) return kAudioQueueErr_InvalidProperty;
    std::lock_guard<std::mutex> lk(d_->m);
    if (d_->disposed) return kAudioQueueErr_DisposalPending;
    if (d_->anyEnqueued || d_->pcm) return kAudioQueueErr_InvalidState;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    d_->cookie.assign(p, p + (p ? size : 0));
    return noErr;
}

OSStatus AudioQueue::allocateBuffer(uint32_t capacity, AudioQueueBufferRef* outBuffer) {
    if (!outBuffer || capacity == 0) return kAudioQueueErr_InvalidParameter;
    std::lock_guard<std::mutex> lk(d_->m);
    if (d_->disposed) return kAudioQueueErr_DisposalPending;
    BufferStorage s;
    s.bytes.assign(capacity, 0);
    s.buf = std::make_unique<AudioQueueBuffer>(capacity, s.bytes.data());
    *outBuffer = s.buf.get();
    d_->buffers.push_back(std::move(s));
    return noErr;
}

OSStatus AudioQueue::enqueueBuffer(AudioQueueBufferRef buffer, uint32_t numPacketDescs,
                                   const AudioStreamPacketDescription* packetDescs) {
    std::lock_guard<std::mutex> lk(d_->m);
    Impl& d = *d_;
    if (d.disposed) return kAudioQueueErr_DisposalPending;
    if (!buffer || !d.ours(buffer)) return kAudioQueueErr_InvalidBuffer;
    if (buffer->mAudioDataByteSize > buffer->mAudioDataBytesCapacity) return kAudioQueueErr_InvalidParameter;
    if (buffer->mAudioDataByteSize == 0) return kAudioQueueErr_BufferEmpty;
    d.anyEnqueued = true;
    if (d.pcm) {
        Chunk c;
        c.data = static_cast<const uint8_t*>(buffer->mAudioData);
        c.size = buffer->mAudioDataByteSize - buffer->mAudioDataByteSize % uint32_t(d.outFmt.bytesPerFrame());
        c.done = buffer;
        d.fifo.push_back(std::move(c));
    } else {
        if (numPacketDescs == 0 || !packetDescs) return kAudioQueueErr_InvalidParameter;
        Pending p;
        p.buf = buffer;
        p.descs.assign(packetDescs, packetDescs + numPacketDescs);
        d.pending.push_back(std::move(p));
        d.cv.notify_all();
    }
    ++d.queued;
    return noErr;
}

OSStatus AudioQueue::prime() {
    std::unique_lock<std::mutex> lk(d_->m);
    if (d_->disposed) return kAudioQueueErr_DisposalPending;
    d_->waitDecoded(lk, 2.0);
    return noErr;
}

OSStatus AudioQueue::flush() { return prime(); }

OSStatus AudioQueue::start() {
    Impl& d = *d_;
    std::unique_lock<std::mutex> lk(d.m);
    if (d.disposed) return kAudioQueueErr_DisposalPending;
    if (!d.outputOpened) {
        // The output format follows the decoder's first frame (HE-AAC decodes
        // at twice the header's rate), so decode what is queued first.
        if (!d.pcm) d.waitDecoded(lk, 1.0);
        if (!d.outFmtKnown) {
            d.outFmt.sampleRate = int(d.fmt.mSampleRate);
            d.outFmt.channels = int(std::min<uint32_t>(2, std::max<uint32_t>(1, d.fmt.mChannelsPerFrame)));
            d.outFmtKnown = true;
        }
        PcmFormat of = d.outFmt;
        lk.unlock();
        if (!d.output) d.output = AudioOutput::make();
        Impl* ip = &d;
        bool ok = d.output && d.output->open(of, [ip](uint8_t* dst, size_t n) { return ip->pull(dst, n); });
        lk.lock();
        if (!ok) return kAudioQueueErr_InvalidDevice;
        if (d.disposed) return kAudioQueueErr_DisposalPending;
        d.outputOpened = true;
    }
    bool was = d.running;
    d.running = true;
    d.outputPaused = false;
    d.stopAfterDrain = false;
    if (!was) {
        d.runningEvents.push_back(1);
        d.cv.notify_all();
    }
    lk.unlock();
    d.output->start();
    return noErr;
}

OSStatus AudioQueue::pause() {
    Impl& d = *d_;
    {
        std::lock_guard<std::mutex> lk(d.m);
        if (d.disposed) return kAudioQueueErr_DisposalPending;
        if (!d.outputOpened) return noErr;
        d.outputPaused = true;
    }
    // `running` stays as it is (a paused queue is still a started queue);
    // the output simply stops asking for audio.
    d.output->pause();
    return noErr;
}

OSStatus AudioQueue::stop(bool immediate) {
    Impl& d = *d_;
    std::unique_lock<std::mutex> lk(d.m);
    if (d.disposed) return kAudioQueueErr_DisposalPending;
    if (immediate) {
        for (auto& p : d.pending) {
            d.completed.push_back(p.buf);
            --d.queued;
        }
        d.pending.clear();
        for (auto& c : d.fifo) {
            if (c.done) {
                d.completed.push_back(c.done);
                --d.queued;
            }
        }
        d.fifo.clear();
        ++d.epoch;
        bool was = d.running;
        d.running = false;
        d.stopAfterDrain = false;
        if (was) d.runningEvents.push_back(0);
        d.cv.notify_all();
        bool opened = d.outputOpened;
        lk.unlock();
        if (opened) d.output->pause();
        return noErr;
    }
    if (!d.running && !d.outputOpened) {
        // Never started: nothing to play out.
        lk.unlock();
        return stop(true);
    }
    d.stopAfterDrain = true;
    bool restart = !d.running || d.outputPaused;
    d.running = true;
    d.outputPaused = false;
    d.cv.notify_all();
    lk.unlock();
    if (restart) d.output->start();
    return noErr;
}

OSStatus AudioQueue::dispose(bool) {
    Impl& d = *d_;
    if (std::this_thread::get_id() == d.threadId) return kAudioQueueErr_InvalidState;
    {
        std::lock_guard<std::mutex> lk(d.m);
        if (d.disposed) return noErr;
        d.disposed = true;
        d.quit = true;
        d.running = false;
        d.pending.clear();
        d.fifo.clear();
        d.completed.clear();
        d.runningEvents.clear();
        d.cv.notify_all();
        d.cvIdle.notify_all();
    }
    if (d.output) d.output->close();   // the pull never runs after this
    if (d.thread.joinable()) d.thread.join();   // nor does any callback
    return noErr;
}

bool AudioQueue::isRunning() const {
    std::lock_guard<std::mutex> lk(d_->m);
    return d_->running;
}

double AudioQueue::currentTime() const {
    std::lock_guard<std::mutex> lk(d_->m);
    if (!d_->outFmtKnown || d_->outFmt.sampleRate <= 0) return 0;
    return double(d_->framesPlayed) / d_->outFmt.sampleRate;
}

const AudioStreamBasicDescription& AudioQueue::format() const { return d_->fmt; }

int AudioQueue::buffersQueued() const {
    std::lock_guard<std::mutex> lk(d_->m);
    return d_->queued;
}

}  // namespace kvn
