#pragma once
// Turns decoded FFmpeg frames of any sample format (planar or packed), rate
// and channel layout into 16-bit signed interleaved PCM at one target rate
// and channel count: the form the audio output, the PCM audio queue and the
// recorder take.
//
// The resampler is built from the first frame and rebuilt whenever a frame
// arrives with another format, rate or layout (a stream may change mid-way);
// what the old one still held is appended first, so no audio is dropped at
// the switch. flush() appends the resampler's tail at the end of a stream.
//
// Not thread-safe: one converter belongs to one decoding thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/AudioOutput.h"

struct AVFrame;

namespace kvn {

class PcmConverter {
public:
    explicit PcmConverter(const PcmFormat& target);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    const PcmFormat& target() const { return target_; }

    // Appends the frame's samples, converted, to `out` (whole frames of
    // target().bytesPerFrame() bytes). False when the frame cannot be
    // converted (no channels, a format the resampler refuses); `out` is then
    // left as it was.
    bool convert(const AVFrame* frame, std::vector<uint8_t>& out);
    // Appends what the resampler still holds (the end of a stream). The next
    // convert() starts afresh.
    void flush(std::vector<uint8_t>& out);

private:
    struct Resampler;
    PcmFormat target_;
    std::unique_ptr<Resampler> swr_;   // none before the first frame and after flush()
};

}  // namespace kvn
