#pragma once
// The one place where compressed audio packets become PCM: opens an FFmpeg
// decoder, takes packets one at a time and gives their audio as 16-bit
// interleaved PCM through a PcmConverter. Every player (the decoding engine,
// the audio queue, the file player) decodes through it, so all of them treat
// a bad packet alike.
//
// The rule for a packet the decoder refuses (it will not take it, or fails
// while decoding it, or a frame of it cannot be converted): the packet is
// skipped. decode() returns false and leaves `out` as it was, so nothing of
// that packet is played or recorded, and the next packet decodes as usual.
// A decoder that still holds output when a packet comes (it answers "try
// again") first gives that output, then takes the packet.
//
// The end of a stream is the caller's choice: flush() drains the decoder and
// the converter; a player that never calls it simply stops at the last packet.
//
// Not thread-safe: one decoder belongs to one thread at a time (it may be
// opened on one thread and handed to another before its first packet).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/AudioOutput.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace kvn {

class PcmConverter;

class PacketDecoder {
public:
    enum class OpenError { None, NoDecoder, OpenFailed };
    // Picks the PCM form at the first decoded frame, from that frame's sample
    // rate and channel count (either may be 0 when FFmpeg left it unset).
    // Called on the decoding thread, inside decode().
    using TargetRule = std::function<PcmFormat(int frameRate, int frameChannels)>;

    // Whether FFmpeg has a decoder for this codec id (an AVCodecID).
    static bool canDecode(int codecId);
    // A decoder for a demultiplexed stream (its codec parameters and time
    // base). Null on failure, with the reason in *error when given.
    static std::unique_ptr<PacketDecoder> open(const AVStream& stream, OpenError* error = nullptr);
    // A decoder for raw packets of a codec id (an AVCodecID) at a stated rate
    // and channel count, with the codec's set-up bytes (e.g. an AAC
    // AudioSpecificConfig; may be empty).
    static std::unique_ptr<PacketDecoder> open(int codecId, int sampleRate, int channels,
                                               const std::vector<uint8_t>& extradata, OpenError* error = nullptr);
    ~PacketDecoder();
    PacketDecoder(const PacketDecoder&) = delete;
    PacketDecoder& operator=(const PacketDecoder&) = delete;

    // The open decoder: rate, channels and the like as FFmpeg knows them.
    const AVCodecContext* context() const { return ctx_; }

    // The PCM form, fixed before the first packet: either a format or a rule
    // that picks it at the first frame. Without either, the decoder's own
    // rate and channel count at the first frame.
    void setTarget(const PcmFormat& target);
    void setTargetRule(TargetRule rule);

    // Decodes one packet and appends its PCM to `out`. False when the packet
    // was refused (see above); `out` is then unchanged. A packet that
    // decodes to nothing (the decoder is still filling up) is not refused.
    bool decode(const AVPacket& packet, std::vector<uint8_t>& out);
    // The same for a packet given as bytes (no padding needed; FFmpeg copies).
    bool decode(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
    // End of stream: appends what the decoder and the converter still hold.
    void flush(std::vector<uint8_t>& out);

private:
    PacketDecoder() = default;
    bool finishOpen(OpenError* error);
    // Appends the converted PCM of every frame the decoder has ready.
    // False on a decoding error or a frame that cannot be converted.
    bool receiveAll(std::vector<uint8_t>& out, bool skipBadFrames);
    bool convertFrame(std::vector<uint8_t>& out);

    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;   // for decode(data, size)
    PcmFormat target_{0, 0};       // {0, 0}: not fixed
    TargetRule rule_;
    std::unique_ptr<PcmConverter> converter_;   // made at the first frame
};

}  // namespace kvn
