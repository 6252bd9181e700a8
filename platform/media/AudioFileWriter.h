#pragma once
// Writes compressed audio packets into a fresh file (AudioFile writing).
// Only formats whose packets carry their own headers are supported: MP3
// ('MPG3') and ADTS AAC ('adts'); the file is the packets in order, nothing
// else (no cookie, no container header). Bare AAC packets written to an ADTS
// file get an ADTS header made from the stream format. Other file types are refused at
// create(). One thread at a time; the owner serialises the calls.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/media/AudioTypes.h"

namespace kvn {

class AudioFileWriter {
public:
    // Creates (or truncates) the file at path. Returns null and sets *status
    // (when given) on failure: an unsupported type, or the file cannot be
    // created (missing folder, bad name, no permission).
    static std::unique_ptr<AudioFileWriter> create(const std::string& path, uint32_t fileType,
                                                   const AudioStreamBasicDescription& format,
                                                   OSStatus* status = nullptr);
    static bool supportsFileType(uint32_t fileType);

    ~AudioFileWriter();   // closes
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Writes numberPackets packets from bytes, as the descriptions place them
    // (null descriptions: the bytes are written as they are). startingPacket
    // must be the count of packets already written: packets are appended in
    // order. On success returns noErr and sets *ioNumPackets to the packets
    // written.
    OSStatus writePackets(uint32_t numberBytes, const AudioStreamPacketDescription* descriptions,
                          int64_t startingPacket, uint32_t* ioNumPackets, const void* bytes);

    // Flushes and closes; noErr when every byte reached the file.
    OSStatus close();

    int64_t packetCount() const { return packets_; }
    int64_t byteCount() const { return bytes_; }
    uint32_t fileType() const { return fileType_; }

    // Status codes.
    static constexpr OSStatus kUnsupportedFileType = fourCC("typ?");
    static constexpr OSStatus kPermissions = fourCC("prm?");
    static constexpr OSStatus kInvalidPacketOffset = fourCC("pck?");
    static constexpr OSStatus kInvalidFile = fourCC("dta?");
    static constexpr OSStatus kNotOpen = fourCC("clsd");
    static constexpr OSStatus kWriteFailed = fourCC("wrt!");

private:
    AudioFileWriter(std::FILE* f, uint32_t type) : file_(f), fileType_(type) {}
    std::FILE* file_;
    uint32_t fileType_;
    int64_t packets_ = 0;
    int64_t bytes_ = 0;
    // ADTS header fields for bare AAC packets; adtsRateIndex_ < 0: none known.
    int adtsRateIndex_ = -1;
    int adtsProfile_ = 1;
    int adtsChannels_ = 2;
};

}  // namespace kvn
