#pragma once
// An output audio queue: the producer fills buffers and enqueues them; the
// queue plays them in order through an AudioOutput and hands each buffer back
// (the buffer-done callback) once its audio has been played, so the producer
// can fill it again. The producer's pace is thus the pace of playback.
//
// Two kinds of input, fixed by the format given to newOutput:
//  - compressed packets (kAudioFormatMPEGLayer3 / kAudioFormatMPEG4AAC, or
//    .mp1/.mp2): every enqueued buffer carries packet descriptions; the queue
//    decodes them with PacketDecoder (libavcodec, then PcmConverter) to
//    16-bit interleaved PCM at the stream's rate (at most two channels);
//  - linear PCM (kAudioFormatLinearPCM, 16-bit signed interleaved, see
//    pcm16Format): buffers are played as they are, with no descriptions.
//
// Threads. The queue owns one thread ("the queue's thread") that decodes
// enqueued buffers, and runs the buffer-done callback and the property
// listeners. The output pulls PCM on its own thread and never runs user
// code. All methods may be called from any thread other than the queue's
// thread, except where noted; the callbacks must not call dispose() (they may
// call enqueueBuffer, and they must never block for long).
//
// Life: newOutput creates it stopped; allocate buffers, enqueue, optionally
// prime, then start. stop(true) drops what is queued and hands every queued
// buffer back; stop(false) lets what is queued play out, then stops.
// dispose() (or the destructor) stops at once and returns only when no
// callback is running or will run again.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/media/AudioOutput.h"
#include "platform/media/AudioTypes.h"

namespace kvn {

class AudioOutput;

// One buffer of the queue. The producer writes up to mAudioDataBytesCapacity
// bytes to mAudioData and sets mAudioDataByteSize before enqueueing. Owned by
// the queue (freed with it); valid until dispose() returns.
struct AudioQueueBuffer {
    const uint32_t mAudioDataBytesCapacity;
    void* const mAudioData;
    uint32_t mAudioDataByteSize = 0;
    void* mUserData = nullptr;
    AudioQueueBuffer(uint32_t capacity, void* data) : mAudioDataBytesCapacity(capacity), mAudioData(data) {}
};
using AudioQueueBufferRef = AudioQueueBuffer*;

// Property ids.
constexpr uint32_t kAudioQueueProperty_IsRunning = fourCC("aqrn");   // value: uint32_t 0/1
constexpr uint32_t kAudioQueueProperty_MagicCookie = fourCC("aqmc");

// Status codes of the queue calls (besides noErr).
constexpr OSStatus kAudioQueueErr_InvalidBuffer = -66687;
constexpr OSStatus kAudioQueueErr_BufferEmpty = -66686;
constexpr OSStatus kAudioQueueErr_DisposalPending = -66685;
constexpr OSStatus kAudioQueueErr_InvalidProperty = -66684;
constexpr OSStatus kAudioQueueErr_InvalidParameter = -66682;
constexpr OSStatus kAudioQueueErr_CodecNotFound = -66680;   // no decoder for the format
constexpr OSStatus kAudioQueueErr_InvalidDevice = -66679;   // the output cannot be opened
constexpr OSStatus kAudioQueueErr_InvalidState = -66671;    // e.g. enqueue while disposing

class AudioQueue {
public:
    // Called on the queue's thread when a buffer's audio has been played (or
    // dropped by stop(true) / flush-less immediate stop). The buffer may be
    // filled and enqueued again.
    using OutputCallback = std::function<void(AudioQueue& queue, AudioQueueBufferRef buffer)>;
    // Called on the queue's thread when a listened property changes.
    using PropertyListener = std::function<void(AudioQueue& queue, uint32_t propertyID)>;

    // Creates a stopped queue for `format`. `output` is where audio goes; when
    // null, AudioOutput::make() (the process-wide factory) provides one. The
    // output device itself is opened at the first start(). Fails with
    // kAudioQueueErr_CodecNotFound for a compressed format without a decoder
    // and kAudioQueueErr_InvalidParameter for an unusable PCM format.
    static OSStatus newOutput(const AudioStreamBasicDescription& format, OutputCallback callback,
                              std::unique_ptr<AudioQueue>& outQueue,
                              std::unique_ptr<AudioOutput> output = nullptr);

    ~AudioQueue();   // dispose(true)
    AudioQueue(const AudioQueue&) = delete;
    AudioQueue& operator=(const AudioQueue&) = delete;

    // Only kAudioQueueProperty_IsRunning can be listened to. The listener is
    // called with the new value readable through isRunning(): 1 once start()
    // has taken effect, 0 once the queue has stopped (after the play-out for
    // stop(false)).
    OSStatus addPropertyListener(uint32_t propertyID, PropertyListener listener);
    OSStatus removePropertyListener(uint32_t propertyID);
    // kAudioQueueProperty_MagicCookie: codec extradata (e.g. an AAC
    // AudioSpecificConfig). Only before the first enqueue.
    OSStatus setProperty(uint32_t propertyID, const void* data, uint32_t size);

    OSStatus allocateBuffer(uint32_t capacity, AudioQueueBufferRef* outBuffer);
    // Queues the buffer (its first mAudioDataByteSize bytes). Compressed
    // formats need the descriptions of the packets in it (offsets relative to
    // mAudioData); PCM takes none (pass 0, nullptr).
    OSStatus enqueueBuffer(AudioQueueBufferRef buffer, uint32_t numPacketDescs,
                           const AudioStreamPacketDescription* packetDescs);

    // Decodes what is queued so that start() plays at once. Blocks until done.
    OSStatus prime();
    // Starts (or resumes after pause) playing. Opens the output on first use.
    OSStatus start();
    // Stops pulling audio; queued buffers stay queued.
    OSStatus pause();
    // Makes sure everything enqueued so far will be played even if the
    // buffer holds a partial decoder frame (decoder drain).
    OSStatus flush();
    // immediate: drop what is queued now, hand every buffer back, not running.
    // Otherwise: play out what is queued, then stop (IsRunning goes 0 then).
    OSStatus stop(bool immediate);
    // Stops at once and shuts the queue's thread down. Afterwards no callback
    // runs, and every other call fails with kAudioQueueErr_DisposalPending.
    // Must not be called on the queue's thread. Idempotent.
    OSStatus dispose(bool immediate = true);

    bool isRunning() const;
    // Seconds of audio played since the first start (output time).
    double currentTime() const;
    const AudioStreamBasicDescription& format() const;
    // Number of buffers enqueued and not yet handed back.
    int buffersQueued() const;

private:
    AudioQueue();
    struct Impl;
    std::shared_ptr<Impl> d_;
};

}  // namespace kvn
