// The PCM converter: real FFmpeg frames of every common sample format,
// planar and packed, at several rates and layouts, come out as 16-bit
// interleaved PCM at the target rate and channel count, with the tone intact
// and nothing lost at a format change or at the end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "platform/media/PcmConverter.h"
#include "support/Media.h"

using namespace kvn;

namespace {

constexpr double kToneHz = 440.0;
constexpr double kAmplitude = 0.5;

struct Input {
    AVSampleFormat format;
    int rate;
    int channels;
    bool unspecifiedOrder = false;   // a layout FFmpeg only knows the count of
};

// One real frame holding `samples` samples of the tone from sample `start` on.
AVFrame* toneFrame(const Input& in, int64_t start, int samples) {
    AVFrame* f = av_frame_alloc();
    f->format = in.format;
    f->sample_rate = in.rate;
    f->nb_samples = samples;
    if (in.unspecifiedOrder) {
        f->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        f->ch_layout.nb_channels = in.channels;
    } else {
        av_channel_layout_default(&f->ch_layout, in.channels);
    }
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    const bool planar = av_sample_fmt_is_planar(in.format);
    const AVSampleFormat packed = av_get_packed_sample_fmt(in.format);
    for (int i = 0; i < samples; i++) {
        double v = kAmplitude * std::sin(2 * M_PI * kToneHz * double(start + i) / in.rate);
        for (int c = 0; c < in.channels; c++) {
            uint8_t* plane = f->extended_data[planar ? c : 0];
            size_t at = planar ? size_t(i) : size_t(i) * size_t(in.channels) + size_t(c);
            switch (packed) {
            case AV_SAMPLE_FMT_U8: plane[at] = uint8_t(128 + std::lround(v * 127)); break;
            case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(plane)[at] = int16_t(std::lround(v * 32767)); break;
            case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t*>(plane)[at] = int32_t(std::lround(v * 2147483647.0)); break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(plane)[at] = float(v); break;
            case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(plane)[at] = v; break;
            default: ADD_FAILURE() << "format not covered"; break;
            }
        }
    }
    return f;
}

// Feeds `seconds` of the tone in frames of 1024 samples.
void feed(PcmConverter& conv, const Input& in, double seconds, std::vector<uint8_t>& out) {
    const int64_t total = std::lround(seconds * in.rate);
    for (int64_t at = 0; at < total; at += 1024) {
        AVFrame* f = toneFrame(in, at, int(std::min<int64_t>(1024, total - at)));
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(conv.convert(f, out));
        av_frame_free(&f);
    }
}

double rms(const std::vector<int16_t>& pcm) {
    double sum = 0;
    for (int16_t s : pcm) sum += double(s) * s;
    return pcm.empty() ? 0 : std::sqrt(sum / double(pcm.size()));
}

std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

}  // namespace

TEST(PcmConverter, EveryFormatRateAndLayoutBecomesInterleavedS16AtTheTarget) {
    struct Case {
        Input in;
        PcmFormat out;
    } cases[] = {
        {{AV_SAMPLE_FMT_FLTP, 44100, 2}, {44100, 2}},    // planar float, the AAC/MP3 decoders' form
        {{AV_SAMPLE_FMT_S16, 44100, 1}, {44100, 2}},     // packed, mono to stereo
        {{AV_SAMPLE_FMT_S16P, 48000, 2}, {44100, 2}},    // planar, resampled down
        {{AV_SAMPLE_FMT_FLT, 22050, 2}, {44100, 1}},     // packed float, up and to mono
        {{AV_SAMPLE_FMT_S32, 8000, 1}, {22050, 1}},
        {{AV_SAMPLE_FMT_DBLP, 96000, 6}, {48000, 2}},    // 5.1 down to stereo
        {{AV_SAMPLE_FMT_U8, 11025, 1}, {44100, 2}},
        {{AV_SAMPLE_FMT_FLTP, 32000, 2, true}, {32000, 2}},   // unspecified channel order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(av_get_sample_fmt_name(c.in.format)) + " " + std::to_string(c.in.rate) + " Hz " +
                     std::to_string(c.in.channels) + " ch -> " + std::to_string(c.out.sampleRate) + " Hz " +
                     std::to_string(c.out.channels) + " ch");
        PcmConverter conv(c.out);
        std::vector<uint8_t> out;
        feed(conv, c.in, 1.0, out);
        conv.flush(out);
        ASSERT_EQ(out.size() % size_t(c.out.bytesPerFrame()), 0u);
        // One second in, one second out: nothing held back after the flush.
        EXPECT_NEAR(double(out.size() / size_t(c.out.bytesPerFrame())), c.out.sampleRate, 2);
        auto pcm = samplesOf(out);
        const size_t frames = pcm.size() / size_t(c.out.channels);
        for (int ch = 0; ch < c.out.channels; ch++)
            EXPECT_GT(test::toneShare(pcm.data() + ch, frames, c.out.channels, c.out.sampleRate, kToneHz), 0.9) << ch;
        EXPECT_GT(rms(pcm), 3000);
    }
}

TEST(PcmConverter, AFormatChangeMidStreamLosesNothing) {
    PcmConverter conv({44100, 2});
    std::vector<uint8_t> out;
    feed(conv, {AV_SAMPLE_FMT_FLTP, 48000, 2}, 0.5, out);
    feed(conv, {AV_SAMPLE_FMT_S16, 22050, 1}, 0.5, out);   // e.g. a new track of another kind
    conv.flush(out);
    auto pcm = samplesOf(out);
    EXPECT_NEAR(double(pcm.size() / 2), 44100, 2);
    EXPECT_GT(test::toneShare(pcm.data(), pcm.size() / 2, 2, 44100, kToneHz), 0.9);
    EXPECT_GT(test::toneShare(pcm.data() + 1, pcm.size() / 2, 2, 44100, kToneHz), 0.9);
}

TEST(PcmConverter, FlushGivesTheResamplersTailAndAFrameWithoutChannelsIsRefused) {
    PcmConverter conv({44100, 2});
    std::vector<uint8_t> out;
    feed(conv, {AV_SAMPLE_FMT_FLTP, 48000, 2}, 0.25, out);
    size_t before = out.size();
    conv.flush(out);
    EXPECT_GT(out.size(), before);   // the resampler held some samples back
    before = out.size();
    conv.flush(out);
    EXPECT_EQ(out.size(), before);   // nothing twice

    AVFrame* f = toneFrame({AV_SAMPLE_FMT_S16, 44100, 1}, 0, 256);
    ASSERT_NE(f, nullptr);
    av_channel_layout_uninit(&f->ch_layout);   // no channels at all
    EXPECT_FALSE(conv.convert(f, out));
    EXPECT_EQ(out.size(), before);
    av_frame_free(&f);
}
