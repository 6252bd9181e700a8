// MP3 recordings through the real encoder and muxer: the files are decoded
// again with FFmpeg and checked for format, bit rate, length and tone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "engine/Recorder.h"
#include "engine/RecorderHooks.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/Media.h"
#include "tests/support/TempDir.h"
#include "platform/media/AudioFilePlayer.h"

using namespace kvn;
using kvn::test::TempDir;

namespace {

// 16-bit interleaved PCM: the same sine on every channel.
std::vector<uint8_t> sinePcm(double freq, int rate, int channels, int frames, double phaseStart = 0) {
    std::vector<uint8_t> out(size_t(frames) * channels * 2);
    auto* s = reinterpret_cast<int16_t*>(out.data());
    for (int i = 0; i < frames; ++i) {
        int16_t v = int16_t(12000 * std::sin(2 * M_PI * freq * (phaseStart + i) / rate));
        for (int c = 0; c < channels; ++c) s[i * channels + c] = v;
    }
    return out;
}

// Hands the PCM over in decoder-sized chunks.
void feed(Recorder& r, const std::vector<uint8_t>& pcm, size_t chunk = 4608) {
    for (size_t off = 0; off < pcm.size(); off += chunk)
        r.enqueData(pcm.data() + off, std::min(chunk, pcm.size() - off));
}

struct Decoded {
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    int64_t bitRate = 0;
    std::vector<float> mono;   // channels averaged
};

// Decodes a whole file with FFmpeg.
bool decodeFile(const std::string& path, Decoded& d) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
    bool ok = false;
    AVCodecContext* cc = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    do {
        if (avformat_find_stream_info(fmt, nullptr) < 0) break;
        int idx = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (idx < 0) break;
        auto* par = fmt->streams[idx]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        cc = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(cc, par);
        if (avcodec_open2(cc, codec, nullptr) < 0) break;
        d.codec = avcodec_get_name(par->codec_id);
        d.sampleRate = par->sample_rate;
        d.channels = par->ch_layout.nb_channels;
        d.bitRate = par->bit_rate;
        auto take = [&] {
            while (avcodec_receive_frame(cc, frame) >= 0) {
                int ch = frame->ch_layout.nb_channels;
                for (int i = 0; i < frame->nb_samples; ++i) {
                    float sum = 0;
                    for (int c = 0; c < ch; ++c) {
                        if (frame->format == AV_SAMPLE_FMT_FLTP)
                            sum += reinterpret_cast<float*>(frame->data[c])[i];
                        else if (frame->format == AV_SAMPLE_FMT_S16P)
                            sum += reinterpret_cast<int16_t*>(frame->data[c])[i] / 32768.0f;
                        else if (frame->format == AV_SAMPLE_FMT_S16)
                            sum += reinterpret_cast<int16_t*>(frame->data[0])[i * ch + c] / 32768.0f;
                        else if (frame->format == AV_SAMPLE_FMT_FLT)
                            sum += reinterpret_cast<float*>(frame->data[0])[i * ch + c];
                    }
                    d.mono.push_back(sum / ch);
                }
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == idx) {
                avcodec_send_packet(cc, pkt);
                take();
            }
            av_packet_unref(pkt);
        }
        avcodec_send_packet(cc, nullptr);
        take();
        ok = true;
    } while (false);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&cc);
    avformat_close_input(&fmt);
    return ok;
}

std::atomic<int> g_errors{0};

class RecorderMp3 : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().adoptCurrentThread();
        g_errors = 0;
        NotificationCenter::defaultCenter().addObserver(this, "errorWhileRecording", nullptr,
                                                        [](const Notification&) { ++g_errors; });
    }
    void TearDown() override {
        rec.waitUntilFinished();
        RunLoop::main().runPending();
        NotificationCenter::defaultCenter().removeObserver(this);
        hooks::setRecorderProgress(nullptr);
    }
    TempDir dir;
    Recorder rec;
};

struct FormatCase {
    int inRate, inChannels;
    int outRate, outChannels;
};

class RecorderMp3Formats : public RecorderMp3, public ::testing::WithParamInterface<FormatCase> {};

// Rates and layouts LAME refuses (or where it cannot keep 128 kbit/s) are
// resampled instead of failing; the rest keep the input's rate and channel
// count. The last partial encoder frame
// and the encoder's delayed frames reach the file (length within 0.1 s).
TEST_P(RecorderMp3Formats, EncodesToneAt128kWithInputFormat) {
    const auto c = GetParam();
    const double seconds = 3.3;
    const int frames = int(seconds * c.inRate) + 333;   // not a whole number of encoder frames
    std::string path = dir.file("tone.mp3");
    ASSERT_TRUE(rec.startRecordAtFilePath(path, c.inRate, c.inChannels));
    EXPECT_TRUE(rec.recordInProgress());
    EXPECT_EQ(rec.mode(), RecordingModeMP3);
    feed(rec, sinePcm(440, c.inRate, c.inChannels, frames));
    EXPECT_TRUE(rec.stopRecord(true));
    EXPECT_FALSE(rec.recordInProgress());
    rec.waitUntilFinished();

    Decoded d;
    ASSERT_TRUE(decodeFile(path, d));
    EXPECT_EQ(d.codec, "mp3");
    EXPECT_EQ(d.sampleRate, c.outRate);
    EXPECT_EQ(d.channels, c.outChannels);
    EXPECT_EQ(d.bitRate, 128000);
    double fed = double(frames) / c.inRate;
    EXPECT_NEAR(double(d.mono.size()) / d.sampleRate, fed, 0.1);
    // Skip the encoder's fade-in; the tone dominates the middle.
    size_t mid = d.mono.size() / 2;
    EXPECT_GT(test::toneShare(d.mono, mid - 8192, 8192, d.sampleRate, 440), 0.8);

    auto player = AudioFilePlayer::open(path);
    ASSERT_TRUE(player);
    EXPECT_NEAR(player->duration(), fed, 0.1);
    EXPECT_EQ(g_errors.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, RecorderMp3Formats,
                         ::testing::Values(FormatCase{44100, 2, 44100, 2}, FormatCase{22050, 1, 22050, 1},
                                           FormatCase{48000, 2, 48000, 2}, FormatCase{96000, 2, 96000 / 2, 2},
                                           FormatCase{44100, 6, 44100, 2}, FormatCase{7000, 1, 16000, 1},
                                           FormatCase{11025, 2, 16000, 2}, FormatCase{32000, 1, 32000, 1}),
                         [](const auto& info) {
                             return "In" + std::to_string(info.param.inRate) + "x" + std::to_string(info.param.inChannels);
                         });

// The backlog handed over first is encoded first: a 440 Hz backlog followed
// by 1000 Hz live chunks stays in that order in the file.
TEST_F(RecorderMp3, ChunksAreEncodedInHandOverOrder) {
    const int rate = 44100;
    std::string path = dir.file("order.mp3");
    ASSERT_TRUE(rec.startRecordAtFilePath(path, rate, 2));
    // The backlog arrives in one burst, as the decoding engine's queue is flushed.
    feed(rec, sinePcm(440, rate, 2, 2 * rate), 65536);
    feed(rec, sinePcm(1000, rate, 2, 2 * rate));
    rec.stopRecord(true);
    rec.waitUntilFinished();
    Decoded d;
    ASSERT_TRUE(decodeFile(path, d));
    ASSERT_GT(d.mono.size(), size_t(3.8 * rate));
    EXPECT_GT(test::toneShare(d.mono, size_t(0.5 * rate), 16384, rate, 440), 0.8);
    EXPECT_GT(test::toneShare(d.mono, size_t(2.5 * rate), 16384, rate, 1000), 0.8);
}

// A new recording may start while the previous one is still being
// finished: each has its own encoder, FIFO and file.
TEST_F(RecorderMp3, NextRecordingStartsWhileThePreviousIsFinishing) {
    const int rate = 44100;
    std::string a = dir.file("a.mp3"), b = dir.file("b.mp3");
    ASSERT_TRUE(rec.startRecordAtFilePath(a, rate, 2));
    feed(rec, sinePcm(440, rate, 2, 3 * rate));
    EXPECT_TRUE(rec.stopRecord(true));
    ASSERT_TRUE(rec.startRecordAtFilePath(b, rate, 1));
    feed(rec, sinePcm(1000, rate, 1, 2 * rate));
    EXPECT_TRUE(rec.stopRecord(true));
    rec.waitUntilFinished();
    EXPECT_EQ(rec.finishingCount(), 0);

    Decoded da, db;
    ASSERT_TRUE(decodeFile(a, da));
    ASSERT_TRUE(decodeFile(b, db));
    EXPECT_EQ(da.channels, 2);
    EXPECT_EQ(db.channels, 1);
    EXPECT_NEAR(double(da.mono.size()) / rate, 3.0, 0.1);
    EXPECT_NEAR(double(db.mono.size()) / rate, 2.0, 0.1);
    EXPECT_GT(test::toneShare(da.mono, da.mono.size() / 2, 8192, rate, 440), 0.8);
    EXPECT_GT(test::toneShare(db.mono, db.mono.size() / 2, 8192, rate, 1000), 0.8);
}

// A second start while recording does nothing; stop while idle does nothing
// and shows no overlay; chunks after stop are dropped.
TEST_F(RecorderMp3, SecondStartAndIdleStopDoNothing) {
    struct Hooks : RecorderProgressHooks {
        std::vector<std::string> calls;
        void showProgress() override { calls.push_back("show"); }
        void updateProgress(const std::string& t) override { calls.push_back(t); }
        void hideProgress() override { calls.push_back("hide"); }
    };
    auto hooksImpl = std::make_shared<Hooks>();
    hooks::setRecorderProgress(hooksImpl);

    EXPECT_FALSE(rec.stopRecord(true));
    RunLoop::main().runPending();
    EXPECT_TRUE(hooksImpl->calls.empty());

    std::string a = dir.file("a.mp3"), b = dir.file("b.mp3");
    ASSERT_TRUE(rec.startRecordAtFilePath(a, 44100, 2));
    EXPECT_FALSE(rec.startRecordAtFilePath(b, 44100, 2));
    AudioStreamBasicDescription fmt;
    EXPECT_FALSE(rec.startRecord(fmt, b, kAudioFileMP3Type));
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_EQ(rec.mode(), RecordingModeMP3);
    feed(rec, sinePcm(440, 44100, 2, 44100));
    rec.stopRecord(true);
    feed(rec, sinePcm(440, 44100, 2, 44100));   // after stop: dropped
    rec.waitUntilFinished();
    RunLoop::main().runPending();
    Decoded d;
    ASSERT_TRUE(decodeFile(a, d));
    EXPECT_NEAR(double(d.mono.size()) / 44100, 1.0, 0.1);

    // The overlay: shown, counted up to "100 %", then removed.
    ASSERT_GE(hooksImpl->calls.size(), 3u);
    EXPECT_EQ(hooksImpl->calls.front(), "show");
    EXPECT_EQ(hooksImpl->calls[hooksImpl->calls.size() - 2], "100 %");
    EXPECT_EQ(hooksImpl->calls.back(), "hide");
    EXPECT_EQ(g_errors.load(), 0);
}

// A recording that received no audio is reported empty at stop; one that
// received audio is not, even before its file has been written out.
TEST_F(RecorderMp3, EmptyRecordingIsReportedAtStop) {
    ASSERT_TRUE(rec.startRecordAtFilePath(dir.file("empty.mp3"), 44100, 2));
    rec.enqueData(std::vector<uint8_t>{});
    EXPECT_FALSE(rec.stopRecord(true));
    ASSERT_TRUE(rec.startRecordAtFilePath(dir.file("one.mp3"), 44100, 2));
    feed(rec, sinePcm(440, 44100, 2, 100));
    EXPECT_TRUE(rec.stopRecord(true));
    rec.waitUntilFinished();
    EXPECT_TRUE(std::filesystem::exists(dir.file("one.mp3")));
}

// An output that cannot be set up fails the start: nothing is left open,
// no recording is in progress and "errorWhileRecording" is posted.
TEST_F(RecorderMp3, FailedStartPostsErrorAndLeavesNothingOpen) {
    struct Case {
        std::string path;
        int rate, channels;
    };
    std::vector<Case> cases = {
        {dir.file("missing/folder.mp3"), 44100, 2},
        {dir.path(), 44100, 2},   // a folder, not a file
        {dir.file("zero.mp3"), 44100, 0},
        {dir.file("neg.mp3"), -1, 2},
        {std::string("bad\0name.mp3", 12), 44100, 2},
    };
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(rec.startRecordAtFilePath(c.path, c.rate, c.channels));
        EXPECT_FALSE(rec.recordInProgress());
        RunLoop::main().runPending();
        EXPECT_EQ(g_errors.load(), ++expected);
        rec.enqueData(sinePcm(440, 44100, 2, 1000));   // dropped, no crash
        EXPECT_FALSE(rec.stopRecord(true));
    }
    EXPECT_FALSE(std::filesystem::exists("bad"));
    // The recorder still works afterwards.
    ASSERT_TRUE(rec.startRecordAtFilePath(dir.file("ok.mp3"), 44100, 2));
    rec.stopRecord(true);
}

// A file that stops taking data (a full disk) stops the recording with
// "errorWhileRecording" instead of silently recording nothing.
TEST_F(RecorderMp3, FullDiskStopsTheRecordingWithAnError) {
    ASSERT_TRUE(rec.startRecordAtFilePath("/dev/full", 44100, 2));
    // More than the output buffer holds, so that a write reaches the device.
    feed(rec, sinePcm(440, 44100, 2, 30 * 44100));
    EXPECT_TRUE(RunLoop::main().runUntil([] { return g_errors.load() == 1; }, 30));
    EXPECT_FALSE(rec.recordInProgress());
    rec.waitUntilFinished();
    EXPECT_FALSE(rec.stopRecord(true));
    // The next recording works.
    ASSERT_TRUE(rec.startRecordAtFilePath(dir.file("after.mp3"), 44100, 2));
    feed(rec, sinePcm(440, 44100, 2, 44100));
    rec.stopRecord(true);
    rec.waitUntilFinished();
    Decoded d;
    ASSERT_TRUE(decodeFile(dir.file("after.mp3"), d));
    EXPECT_NEAR(double(d.mono.size()) / 44100, 1.0, 0.1);
    EXPECT_EQ(g_errors.load(), 1);
}

// The decode thread keeps handing chunks over while the main thread stops
// and starts recordings: no chunk reaches an encoder that is being finished.
TEST_F(RecorderMp3, EnqueueRacesWithStopAndStart) {
    std::atomic<bool> run{true};
    auto pcm = sinePcm(440, 44100, 2, 1152);
    std::thread decoder([&] {
        while (run) rec.enqueData(pcm.data(), pcm.size());
    });
    std::vector<bool> hadAudio;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(rec.startRecordAtFilePath(dir.file("race" + std::to_string(i) + ".mp3"), 44100, 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hadAudio.push_back(rec.stopRecord(true));
    }
    run = false;
    decoder.join();
    rec.waitUntilFinished();
    for (int i = 0; i < 6; ++i) {
        if (!hadAudio[size_t(i)]) continue;   // a loaded machine may not have run the decoder in time
        Decoded d;
        EXPECT_TRUE(decodeFile(dir.file("race" + std::to_string(i) + ".mp3"), d));
        EXPECT_EQ(d.codec, "mp3");
    }
}

}  // namespace
