#include "platform/media/PcmConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace kvn {

// One resampler and the input it was built for.
struct PcmConverter::Resampler {
    SwrContext* swr = nullptr;
    AVChannelLayout inLayout{};
    int inRate = 0;
    int inFormat = -1;

    ~Resampler() {
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
    }
    bool fits(const AVChannelLayout& layout, int rate, int format) const {
        return inRate == rate && inFormat == format && av_channel_layout_compare(&inLayout, &layout) == 0;
    }
};

namespace {

// The frame's layout; a layout FFmpeg left unspecified becomes the default
// one for its channel count. False for a frame without channels.
bool inputLayout(const AVFrame* f, AVChannelLayout& layout) {
    int n = f->ch_layout.nb_channels;
    if (n <= 0) return false;
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&layout, n);
        return true;
    }
    return av_channel_layout_copy(&layout, &f->ch_layout) >= 0;
}

// Runs the resampler once into `out`: `in`/`inSamples` null/0 drains it.
bool runInto(SwrContext* swr, const PcmFormat& target, const uint8_t* const* in, int inSamples,
                    std::vector<uint8_t>& out) {
    int maxOut = swr_get_out_samples(swr, inSamples);
    if (maxOut <= 0) return true;
    const size_t bpf = size_t(target.bytesPerFrame());
    const size_t at = out.size();
    out.resize(at + size_t(maxOut) * bpf);
    uint8_t* dst = out.data() + at;
    int got = swr_convert(swr, &dst, maxOut, const_cast<const uint8_t**>(in), inSamples);
    out.resize(at + size_t(got > 0 ? got : 0) * bpf);
    return got >= 0;
}

}  // namespace

PcmConverter::PcmConverter(const PcmFormat& target) : target_(target) {}

PcmConverter::~PcmConverter() = default;

bool PcmConverter::convert(const AVFrame* f, std::vector<uint8_t>& out) {
    if (!f || f->nb_samples <= 0 || f->sample_rate <= 0 || target_.sampleRate <= 0 || target_.channels <= 0)
        return false;
    AVChannelLayout layout{};
    if (!inputLayout(f, layout)) return false;
    if (!swr_ || !swr_->fits(layout, f->sample_rate, f->format)) {
        // The input changed (or this is the first frame): the old resampler's
        // tail goes out before the new one takes over.
        if (swr_) flush(out);
        auto r = std::make_unique<Resampler>();
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, target_.channels);
        int rc = swr_alloc_set_opts2(&r->swr, &outLayout, AV_SAMPLE_FMT_S16, target_.sampleRate, &layout,
                                     AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (rc < 0 || swr_init(r->swr) < 0) {
            av_channel_layout_uninit(&layout);
            return false;
        }
        r->inLayout = layout;   // takes over the copy
        layout = AVChannelLayout{};
        r->inRate = f->sample_rate;
        r->inFormat = f->format;
        swr_ = std::move(r);
    }
    av_channel_layout_uninit(&layout);
    const size_t before = out.size();
    if (!runInto(swr_->swr, target_, f->extended_data, f->nb_samples, out)) {
        out.resize(before);
        return false;
    }
    return true;
}

void PcmConverter::flush(std::vector<uint8_t>& out) {
    if (!swr_) return;
    runInto(swr_->swr, target_, nullptr, 0, out);
    swr_.reset();
}

}  // namespace kvn
