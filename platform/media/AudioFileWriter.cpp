/*
 * Appends compressed audio packets to a newly truncated file and, for ADTS output, puts a 7-byte
 * header before packets that lack one. create() opens the file and works out the header fields
 * from the stream format; writePackets() then applies them packet by packet. The running packet
 * count ties the calls together, since a batch has to start where the last one ended. close()
 * brings out errors that buffering had hidden; the destructor calls it too but drops the result.
 */
#include "platform/media/AudioFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kvn {

namespace {

// The mask skips the MPEG version bit and the CRC bit but needs both layer bits to be zero, so a
// second byte of 0xF1 or 0xF9 matches while an MP3 header's 0xFB does not.
bool hasAdtsSync(const uint8_t* p, uint32_t n) { return n >= 7 && p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

// The position in the table is the ADTS frequency index, so 44100 gives 4. A fraction in the rate
// is dropped; a rate not listed gives -1, which leaves header making switched off.
int adtsRateIndex(double rate) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < 13; ++i)
        if (int(rate) == rates[i]) return i;
    return -1;
}

}  // namespace

bool AudioFileWriter::supportsFileType(uint32_t fileType) {
    // MP3 frames and ADTS frames each start with a sync header, so the bare
    // packets in order are a playable file.
    return fileType == kAudioFileMP3Type || fileType == kAudioFileAAC_ADTSType;
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const std::string& path, uint32_t fileType,
                                                         const AudioStreamBasicDescription& format,
                                                         OSStatus* status) {
    auto fail = [&](OSStatus s) {
        if (status) *status = s;
        return std::unique_ptr<AudioFileWriter>();
    };
    if (!supportsFileType(fileType)) return fail(kUnsupportedFileType);
    // A NUL inside the path would silently name another file.
    if (path.empty() || path.find('\0') != std::string::npos) return fail(kInvalidFile);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno == EACCES || errno == EPERM ? kPermissions : kInvalidFile);
    // On success the FILE owns the descriptor and fclose() releases both; on failure the
    // descriptor is still ours to close.
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        return fail(kInvalidFile);
    }
    if (status) *status = noErr;
    std::unique_ptr<AudioFileWriter> w(new AudioFileWriter(f, fileType));
    if (fileType == kAudioFileAAC_ADTSType) {
        // Bare AAC packets (no ADTS header of their own) get one made from the
        // stream's format, so the file plays whatever the parser hands over.
        int idx = adtsRateIndex(format.mSampleRate);
        // The format flags carry the AAC object type, with 0 taken as LC. ADTS stores that type
        // minus one in two bits, hence the range 1 to 4 below; the channel field has three bits,
        // hence 1 to 7.
        uint32_t object = format.mFormatFlags ? format.mFormatFlags : kMPEG4Object_AAC_LC;
        if (idx >= 0 && format.mChannelsPerFrame >= 1 && format.mChannelsPerFrame <= 7 && object >= 1 && object <= 4) {
            w->adtsRateIndex_ = idx;
            w->adtsProfile_ = int(object) - 1;
            w->adtsChannels_ = int(format.mChannelsPerFrame);
        }
    }
    return w;
}

AudioFileWriter::~AudioFileWriter() { close(); }

OSStatus AudioFileWriter::writePackets(uint32_t numberBytes,
                                       const AudioStreamPacketDescription* descriptions,
                                       int64_t startingPacket, uint32_t* ioNumPackets,
                                       const void* bytes) {
    uint32_t wanted = ioNumPackets ? *ioNumPackets : 0;
    // Cleared up front so that a call refused by the checks below reports no packets written.
    if (ioNumPackets) *ioNumPackets = 0;
    if (!file_) return kNotOpen;
    if (startingPacket != packets_) return kInvalidPacketOffset;
    const auto* base = static_cast<const uint8_t*>(bytes);
    if (!base && numberBytes > 0) return kInvalidPacketOffset;
    if (!descriptions) {
        if (numberBytes && std::fwrite(base, 1, numberBytes, file_) != numberBytes) return kWriteFailed;
        bytes_ += numberBytes;
        packets_ += wanted;
        if (ioNumPackets) *ioNumPackets = wanted;
        return noErr;
    }
    // Check the whole batch first so that a bad description writes nothing.
    for (uint32_t i = 0; i < wanted; ++i) {
        const auto& d = descriptions[i];
        // The sum is made in 64 bits, so a large size cannot wrap round and pass the test.
        if (d.mStartOffset < 0 || uint64_t(d.mStartOffset) + d.mDataByteSize > numberBytes)
            return kInvalidPacketOffset;
    }
    for (uint32_t i = 0; i < wanted; ++i) {
        const auto& d = descriptions[i];
        const uint8_t* pkt = base + d.mStartOffset;
        if (fileType_ == kAudioFileAAC_ADTSType && adtsRateIndex_ >= 0 && d.mDataByteSize > 0 &&
            !hasAdtsSync(pkt, d.mDataByteSize)) {
            uint32_t len = d.mDataByteSize + 7;
            // The frame length field has 13 bits and counts the header, so the largest payload is
            // 8191 - 7 = 8184 bytes.
            if (len > 0x1FFF) return kInvalidPacketOffset;   // too long for one ADTS frame
            // Example: LC, 44100 Hz, stereo, 200-byte packet. len is 207, so h[2] = 0x50, h[3] =
            // 0x80, h[4] = 0x19 and h[5] = 0xFF; the length is spread over h[3] to h[5].
            uint8_t h[7];
            h[0] = 0xFF;
            h[1] = 0xF1;   // MPEG-4, layer 0, no CRC
            h[2] = uint8_t((adtsProfile_ << 6) | (adtsRateIndex_ << 2) | ((adtsChannels_ >> 2) & 1));
            h[3] = uint8_t(((adtsChannels_ & 3) << 6) | ((len >> 11) & 3));
            h[4] = uint8_t((len >> 3) & 0xFF);
            h[5] = uint8_t(((len & 7) << 5) | 0x1F);
            h[6] = 0xFC;
            if (std::fwrite(h, 1, 7, file_) != 7) {
                if (ioNumPackets) *ioNumPackets = i;
                return kWriteFailed;
            }
            bytes_ += 7;
        }
        if (d.mDataByteSize &&
            std::fwrite(base + d.mStartOffset, 1, d.mDataByteSize, file_) != d.mDataByteSize) {
            if (ioNumPackets) *ioNumPackets = i;
            return kWriteFailed;
        }
        bytes_ += d.mDataByteSize;
        ++packets_;
    }
    if (ioNumPackets) *ioNumPackets = wanted;
    return noErr;
}

OSStatus AudioFileWriter::close() {
    if (!file_) return noErr;
    bool ok = std::fflush(file_) == 0;
    // fclose() stands on the left of && so that it runs even when the flush failed.
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    return ok ? noErr : kWriteFailed;
}

}  // namespace kvn
