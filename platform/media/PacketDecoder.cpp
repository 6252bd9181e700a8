/*
 * Turns compressed audio packets into PCM bytes appended to the caller's vector. Both open() forms
 * fill a codec context and end in finishOpen(), which opens the codec and allocates the frame and
 * packet reused from then on. A packet goes to FFmpeg in decode(), receiveAll() pulls out the
 * frames that are ready, and convertFrame() passes each to a converter made at the first frame.
 * The target or its rule therefore has to be set before that frame.
 */
#include "platform/media/PacketDecoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "platform/media/PcmConverter.h"

namespace kvn {

namespace {

void setError(PacketDecoder::OpenError* error, PacketDecoder::OpenError why) {
    if (error) *error = why;
}

}  // namespace

bool PacketDecoder::canDecode(int codecId) {
    return codecId != AV_CODEC_ID_NONE && avcodec_find_decoder(AVCodecID(codecId)) != nullptr;
}

std::unique_ptr<PacketDecoder> PacketDecoder::open(const AVStream& stream, OpenError* error) {
    const AVCodecParameters* par = stream.codecpar;
    const AVCodec* codec = par ? avcodec_find_decoder(par->codec_id) : nullptr;
    if (!codec) {
        setError(error, OpenError::NoDecoder);
        return nullptr;
    }
    // From here on the destructor releases whatever has been allocated, so the early returns need
    // no clean-up.
    std::unique_ptr<PacketDecoder> d(new PacketDecoder());
    d->ctx_ = avcodec_alloc_context3(codec);
    if (!d->ctx_ || avcodec_parameters_to_context(d->ctx_, par) < 0) {
        setError(error, OpenError::OpenFailed);
        return nullptr;
    }
    d->ctx_->pkt_timebase = stream.time_base;
    if (!d->finishOpen(error)) return nullptr;
    return d;
}

std::unique_ptr<PacketDecoder> PacketDecoder::open(int codecId, int sampleRate, int channels,
                                                   const std::vector<uint8_t>& extradata, OpenError* error) {
    const AVCodec* codec = codecId == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(AVCodecID(codecId));
    if (!codec) {
        setError(error, OpenError::NoDecoder);
        return nullptr;
    }
    std::unique_ptr<PacketDecoder> d(new PacketDecoder());
    d->ctx_ = avcodec_alloc_context3(codec);
    if (!d->ctx_) {
        setError(error, OpenError::OpenFailed);
        return nullptr;
    }
    d->ctx_->sample_rate = sampleRate;
    av_channel_layout_default(&d->ctx_->ch_layout, std::max(1, channels));
    // The bytes are copied into memory from FFmpeg's allocator because the context owns them and
    // avcodec_free_context() frees them.
    if (!extradata.empty()) {
        // FFmpeg reads a little past the end: the padding is zeroed.
        d->ctx_->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (d->ctx_->extradata) {
            std::memcpy(d->ctx_->extradata, extradata.data(), extradata.size());
            d->ctx_->extradata_size = int(extradata.size());
        }
    }
    if (!d->finishOpen(error)) return nullptr;
    return d;
}

bool PacketDecoder::finishOpen(OpenError* error) {
    if (avcodec_open2(ctx_, ctx_->codec, nullptr) < 0) {
        setError(error, OpenError::OpenFailed);
        return false;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) {
        setError(error, OpenError::OpenFailed);
        return false;
    }
    setError(error, OpenError::None);
    return true;
}

PacketDecoder::~PacketDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
}

void PacketDecoder::setTarget(const PcmFormat& target) { target_ = target; }

void PacketDecoder::setTargetRule(TargetRule rule) { rule_ = std::move(rule); }

bool PacketDecoder::convertFrame(std::vector<uint8_t>& out) {
    // The choice is made once; later frames with another rate or layout go to the same converter.
    // A rule wins over a fixed target, and a target with either value unset counts as not fixed:
    // {44100, 0} with a 48000 Hz stereo frame gives {48000, 2}.
    if (!converter_) {
        PcmFormat target = target_;
        if (rule_) target = rule_(frame_->sample_rate, frame_->ch_layout.nb_channels);
        else if (target.sampleRate <= 0 || target.channels <= 0)
            target = PcmFormat{frame_->sample_rate, frame_->ch_layout.nb_channels};
        converter_ = std::make_unique<PcmConverter>(target);
    }
    return converter_->convert(frame_, out);
}

bool PacketDecoder::receiveAll(std::vector<uint8_t>& out, bool skipBadFrames) {
    int r;
    while ((r = avcodec_receive_frame(ctx_, frame_)) >= 0) {
        bool ok = convertFrame(out);
        av_frame_unref(frame_);
        if (!ok && !skipBadFrames) return false;
    }
    // EAGAIN means the decoder wants another packet and EOF that it is drained; other negative
    // results are decoding errors.
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
}

bool PacketDecoder::decode(const AVPacket& packet, std::vector<uint8_t>& out) {
    const size_t before = out.size();
    int r = avcodec_send_packet(ctx_, &packet);
    // "Try again": output from before is waiting; take it, then the packet.
    if (r == AVERROR(EAGAIN) && receiveAll(out, false)) r = avcodec_send_packet(ctx_, &packet);
    if (r < 0 || !receiveAll(out, false)) {
        out.resize(before);   // a refused packet leaves nothing behind
        return false;
    }
    return true;
}

bool PacketDecoder::decode(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = int(size);
    bool ok = decode(*packet_, out);
    // The bytes belong to the caller, so packet_ must not keep pointing at them after the call.
    packet_->data = nullptr;
    packet_->size = 0;
    return ok;
}

void PacketDecoder::flush(std::vector<uint8_t>& out) {
    // A null packet starts draining. The decoder then accepts no further packets, so decode()
    // returns false after a flush().
    avcodec_send_packet(ctx_, nullptr);
    receiveAll(out, true);   // the last frames; one that cannot be converted is left out
    if (converter_) converter_->flush(out);
}

}  // namespace kvn
