// The audio queue into the capture sink: PCM and compressed input, buffers
// handed back after play-out, the running listener, stop and dispose.
#include <gtest/gtest.h>

#include "support/Media.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioQueue.h"
#include "tests/support/TempDir.h"

using namespace kvn;
using namespace kvn::test;

namespace {

// What the queue's callbacks report, shared between the queue's side and the test. `m` guards the
// fields, and each callback notifies `cv` after its change. The callbacks hold a reference to this
// object, so a test declares it before the queue and it is destroyed after it.
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<AudioQueueBufferRef> done;
    std::vector<uint32_t> running;
    std::thread::id callbackThread;
    // The predicate runs with `m` held, so it may read the fields but must not lock `m` itself.
    // The result is the predicate's last value: false means the time ran out.
    bool waitFor(const std::function<bool()>& pred, double s = 10) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::duration<double>(s), pred);
    }
};

// Gives null when newOutput fails, so callers check the pointer before they use it. The running
// listener is added before the queue is handed out, so no test can start a queue whose first
// change of state goes unrecorded.
std::unique_ptr<AudioQueue> makeQueue(const AudioStreamBasicDescription& f, Events& ev, std::shared_ptr<CaptureSink> sink) {
    std::unique_ptr<AudioQueue> q;
    EXPECT_EQ(AudioQueue::newOutput(
                  f,
                  [&ev](AudioQueue&, AudioQueueBufferRef b) {
                      std::lock_guard<std::mutex> lk(ev.m);
                      ev.done.push_back(b);
                      ev.callbackThread = std::this_thread::get_id();
                      ev.cv.notify_all();
                  },
                  q, sink->makeOutput()),
              noErr);
    if (q)
        q->addPropertyListener(kAudioQueueProperty_IsRunning, [&ev](AudioQueue& qq, uint32_t) {
            std::lock_guard<std::mutex> lk(ev.m);
            // Stored as 1 or 0 in order of arrival, so one start followed by one stop reads {1,
            // 0}.
            ev.running.push_back(qq.isRunning() ? 1 : 0);
            ev.cv.notify_all();
        });
    return q;
}

}  // namespace

TEST(MediaQueue, PcmBuffersPlayInOrderAndComeBackOnTheQueueThread) {
    auto sink = CaptureSink::create(16.0);
    Events ev;
    auto q = makeQueue(pcm16Format(48000, 2), ev, sink);
    ASSERT_TRUE(q);
    // In 16-bit stereo this is 144000 samples or 72000 frames, which is 1.5 seconds at 48 kHz.
    const uint32_t kSize = 288000;   // the decoding engine's buffer size
    std::vector<AudioQueueBufferRef> bufs(3);
    // One counter runs through all three buffers, so a swapped, repeated or lost buffer breaks the
    // sequence. It starts at 1, not 0, so that the first real sample can be told from leading
    // silence. After 32767 it goes on at -32768.
    int16_t counter = 1;
    for (auto& b : bufs) {
        ASSERT_EQ(q->allocateBuffer(kSize, &b), noErr);
        auto* s = static_cast<int16_t*>(b->mAudioData);
        for (uint32_t i = 0; i < kSize / 2; ++i) s[i] = counter++;
        b->mAudioDataByteSize = kSize;
        ASSERT_EQ(q->enqueueBuffer(b, 0, nullptr), noErr);
    }
    ASSERT_EQ(q->start(), noErr);
    ASSERT_TRUE(ev.waitFor([&] { return ev.done.size() == 3; }));
    EXPECT_EQ(ev.done, bufs);
    EXPECT_NE(ev.callbackThread, std::this_thread::get_id());
    // A stop that is not immediate may finish later, so the test waits for the second running
    // event before it disposes of the queue.
    ASSERT_EQ(q->stop(false), noErr);
    ASSERT_TRUE(ev.waitFor([&] { return ev.running.size() == 2; }));
    EXPECT_EQ(ev.running, (std::vector<uint32_t>{1, 0}));
    q->dispose();
    // Every sample arrived, in order, unchanged.
    auto snap = sink->snapshot();
    // A stereo frame takes 4 bytes: 3 * 288000 / 4 = 216000 frames.
    EXPECT_EQ(snap.realFrames, size_t(3 * kSize / 4));
    // The capture may begin with silence. The first sample that is not zero is the counter's 1.
    size_t first = 0;
    while (first < snap.samples.size() && snap.samples[first] == 0) ++first;
    // Same as first + 432000 <= size, which keeps the index in the loop below within the captured
    // samples.
    ASSERT_LT(first + 3 * kSize / 2, snap.samples.size() + 1);
    // The cast wraps just as the counter did: at i = 32767 both give -32768.
    for (size_t i = 0; i < 3 * kSize / 2; ++i)
        if (snap.samples[first + i] != int16_t(i + 1)) FAIL() << "sample " << i;
    // 216000 frames at 48000 a second are 4.5 seconds. The time can still be read after dispose.
    EXPECT_NEAR(q->currentTime(), 3.0 * kSize / 4 / 48000, 0.05);
}

// The parser drives the queue: its property callback creates the queue once the format is known,
// and its packet callback then fills one buffer per call. The format has to come before the first
// packets, because the packet callback uses `q` without checking it.
TEST(MediaQueue, Mp3PacketsAreDecodedToTheirTone) {
    TempDir dir;
    std::string path = dir.file("t.mp3");
    ASSERT_TRUE(runFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:a libmp3lame -b:a 128k",
                          path));
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(f), {});

    auto sink = CaptureSink::create(16.0);
    Events ev;
    std::unique_ptr<AudioQueue> q;
    std::vector<AudioQueueBufferRef> bufs;
    std::unique_ptr<AudioFileStream> parser;
    ASSERT_EQ(AudioFileStream::open(
                  [&](AudioFileStream& s, uint32_t id, uint32_t&) {
                      if (id != kAudioFileStreamProperty_ReadyToProducePackets) return;
                      AudioStreamBasicDescription fmt;
                      // Tells getProperty how much room `fmt` has.
                      uint32_t sz = sizeof fmt;
                      s.getProperty(kAudioFileStreamProperty_DataFormat, &sz, &fmt);
                      q = makeQueue(fmt, ev, sink);
                  },
                  [&](const void* data, uint32_t nb, uint32_t np, const AudioStreamPacketDescription* d) {
                      AudioQueueBufferRef b;
                      // An ASSERT inside this lambda only leaves the lambda. The test body goes
                      // on, so the checks after the parse still matter.
                      ASSERT_EQ(q->allocateBuffer(nb, &b), noErr);
                      memcpy(b->mAudioData, data, nb);
                      b->mAudioDataByteSize = nb;
                      // Compressed data needs its packet descriptions, where the PCM tests pass 0
                      // and null.
                      ASSERT_EQ(q->enqueueBuffer(b, np, d), noErr);
                      bufs.push_back(b);
                  },
                  kAudioFileMP3Type, parser),
              noErr);
    // The whole file goes in with one call, so all buffers are queued before the start and none is
    // added during play.
    ASSERT_EQ(parser->parseBytes(bytes.data(), uint32_t(bytes.size()), 0), noErr);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->start(), noErr);
    // Stopping right after the start must still play what is queued. The frame count below would
    // be far too small if this stop cut the sound off.
    ASSERT_EQ(q->stop(false), noErr);
    ASSERT_TRUE(ev.waitFor([&] { return ev.running.size() == 2; }));
    EXPECT_EQ(ev.done.size(), bufs.size());
    q->dispose();
    auto snap = sink->snapshot();
    EXPECT_EQ(snap.format.sampleRate, 44100);
    EXPECT_EQ(snap.format.channels, 2);
    // Two seconds are 88200 frames. The bound of 79380 allows a tenth to be missing at the ends.
    EXPECT_GT(snap.realFrames, size_t(44100 * 1.8));
    // Skips 10000 frames, about 0.23 seconds, to get past the beginning, and then measures one
    // second. The offset is doubled because the pointer counts samples, not stereo frames.
    EXPECT_GT(toneShare(snap.samples.data() + 10000 * 2, 44100, 2, 44100, 440), 0.8);
    // The counter-check: a measure that came out high for any frequency would fail here.
    EXPECT_LT(toneShare(snap.samples.data() + 10000 * 2, 44100, 2, 44100, 660), 0.05);
}

TEST(MediaQueue, ImmediateStopHandsEverythingBackAndDisposeSilencesCallbacks) {
    auto sink = CaptureSink::create(1.0);
    Events ev;
    auto q = makeQueue(pcm16Format(44100, 2), ev, sink);
    std::vector<AudioQueueBufferRef> bufs(4);
    for (auto& b : bufs) {
        ASSERT_EQ(q->allocateBuffer(44100, &b), noErr);
        // Keeps whole 4-byte frames. 44100 divides evenly, so nothing is taken off and each buffer
        // holds 11025 frames, a quarter of a second.
        b->mAudioDataByteSize = 44100 - 44100 % 4;
        ASSERT_EQ(q->enqueueBuffer(b, 0, nullptr), noErr);
    }
    ASSERT_EQ(q->start(), noErr);
    ASSERT_EQ(q->stop(true), noErr);
    // Whether a buffer was played or cut off by the stop, its owner must get it back, so all four
    // are expected.
    ASSERT_TRUE(ev.waitFor([&] { return ev.done.size() == 4; }));
    EXPECT_FALSE(q->isRunning());
    // Foreign buffers and empty buffers are refused.
    AudioQueueBuffer foreign(16, nullptr);
    EXPECT_EQ(q->enqueueBuffer(&foreign, 0, nullptr), kAudioQueueErr_InvalidBuffer);
    // Re-enqueue and dispose: no callback after dispose returns.
    for (auto& b : bufs) ASSERT_EQ(q->enqueueBuffer(b, 0, nullptr), noErr);
    ASSERT_EQ(q->start(), noErr);
    ASSERT_EQ(q->dispose(), noErr);
    size_t after;
    {
        std::lock_guard<std::mutex> lk(ev.m);
        // How many buffers came back before dispose depends on timing. The count is therefore
        // noted here and only compared with itself later.
        after = ev.done.size();
    }
    // Gives a late callback time to show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lk(ev.m);
    EXPECT_EQ(ev.done.size(), after);
    // The buffer is the queue's own, so the refusal comes from the disposal and not from the
    // buffer.
    EXPECT_EQ(q->enqueueBuffer(bufs[0], 0, nullptr), kAudioQueueErr_DisposalPending);
}

TEST(MediaQueue, UnknownFormatsAreRefused) {
    std::unique_ptr<AudioQueue> q;
    AudioStreamBasicDescription f;
    // A four-character code, filled up with a space.
    f.mFormatID = fourCC("wma ");
    f.mSampleRate = 44100;
    EXPECT_EQ(AudioQueue::newOutput(f, nullptr, q), kAudioQueueErr_CodecNotFound);
    AudioStreamBasicDescription pcm = pcm16Format(44100, 2);
    pcm.mBitsPerChannel = 24;
    // PCM is a known format, so a sample size that is not supported gives a different error from
    // an unknown codec.
    EXPECT_EQ(AudioQueue::newOutput(pcm, nullptr, q), kAudioQueueErr_InvalidParameter);
    EXPECT_EQ(q, nullptr);
}

TEST(MediaOutputVolume, ScalesSamplesAndClampsTheVolume) {
    struct Row { double volume; int16_t in; int16_t out; };
    const Row rows[] = {
        {1.0, 32767, 32767}, {1.0, -32768, -32768}, {0.5, 1000, 500}, {0.5, -1000, -500},
        {0.0, 12345, 0}, {-3.0, 12345, 0}, {7.0, -20000, -20000},
    };
    // Volumes outside 0 to 1 are clamped before scaling: -3.0 acts as 0.0 and silences the sample,
    // 7.0 acts as 1.0 and leaves -20000 as it is.
    for (const auto& r : rows) {
        int16_t s = r.in;
        kvn::AudioOutput::scaleSamples(&s, 1, r.volume);
        EXPECT_EQ(s, r.out) << "volume " << r.volume << " sample " << r.in;
    }
    kvn::AudioOutput::setVolume(1.7);
    EXPECT_EQ(kvn::AudioOutput::volume(), 1.0);
    kvn::AudioOutput::setVolume(0.25);
    // 0.25 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(kvn::AudioOutput::volume(), 0.25);
    // The volume belongs to no single queue, so it goes back to full for the tests that run after
    // this one.
    kvn::AudioOutput::setVolume(1.0);
}
