#pragma once
// The audio-file stream parser: takes the bytes of an audio stream in
// whatever pieces the network delivers and cuts them into packets, telling
// its client the stream's properties as they become known.
//
// Supported: MP3 (and other MPEG audio layers) and ADTS AAC, found by
// FFmpeg's frame parsers. An ID3v2 tag and any bytes before the first valid
// frame header are skipped. The format (rate, channels, frames per packet) is
// read from the frame headers. Other file-type hints (WAVE, AIFF, AIFC, caff,
// m4af, mp4f) are refused by open() with kAudioFileStreamError_UnsupportedFileType.
//
// Threads: not thread-safe; one thread opens, parses and closes. The
// callbacks run on that thread inside parseBytes().
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/media/AudioTypes.h"

namespace kvn {

// Property ids reported to the property listener.
constexpr uint32_t kAudioFileStreamProperty_ReadyToProducePackets = fourCC("redy");
constexpr uint32_t kAudioFileStreamProperty_DataFormat = fourCC("dfmt");
constexpr uint32_t kAudioFileStreamProperty_DataOffset = fourCC("doff");
constexpr uint32_t kAudioFileStreamProperty_MagicCookieData = fourCC("mgic");
constexpr uint32_t kAudioFileStreamProperty_FileFormat = fourCC("ffmt");

// Flags.
constexpr uint32_t kAudioFileStreamParseFlag_Discontinuity = 1;
constexpr uint32_t kAudioFileStreamPropertyFlag_PropertyIsCached = 1;

// Status codes (besides noErr).
constexpr OSStatus kAudioFileStreamError_UnsupportedFileType = fourCC("typ?");
constexpr OSStatus kAudioFileStreamError_UnsupportedProperty = fourCC("pty?");
constexpr OSStatus kAudioFileStreamError_BadPropertySize = fourCC("!siz");
constexpr OSStatus kAudioFileStreamError_InvalidFile = fourCC("dta?");
constexpr OSStatus kAudioFileStreamError_NotOptimized = fourCC("optm");
constexpr OSStatus kAudioFileStreamError_ValueUnknown = fourCC("unk?");

class AudioFileStream {
public:
    // A property became known (ioFlags may be changed by the listener; unused).
    using PropertyListener = std::function<void(AudioFileStream& stream, uint32_t propertyID, uint32_t& ioFlags)>;
    // Packets found: `data` holds numberBytes bytes with numberPackets packets
    // described by `descriptions` (offsets relative to data). Descriptions are
    // always given for MP3 and AAC.
    using PacketsProc = std::function<void(const void* data, uint32_t numberBytes, uint32_t numberPackets,
                                           const AudioStreamPacketDescription* descriptions)>;

    // Opens a parser for the file-type hint (kAudioFileMP3Type,
    // kAudioFileAAC_ADTSType; 0 means "find out": MP3 or ADTS by sync word).
    static OSStatus open(PropertyListener listener, PacketsProc packets, uint32_t fileTypeHint,
                         std::unique_ptr<AudioFileStream>& out);

    ~AudioFileStream();
    AudioFileStream(const AudioFileStream&) = delete;
    AudioFileStream& operator=(const AudioFileStream&) = delete;

    // Parses `size` bytes; with kAudioFileStreamParseFlag_Discontinuity the
    // bytes do not continue the previous ones (e.g. after a reconnect).
    // Fails with kAudioFileStreamError_InvalidFile when no frame sync shows
    // up in the first 64 KiB (after an ID3v2 tag).
    OSStatus parseBytes(const void* data, uint32_t size, uint32_t flags);

    // Property reads after the listener has been told about them.
    // DataFormat: AudioStreamBasicDescription; DataOffset: int64_t (bytes
    // before the first frame); MagicCookieData: bytes (AAC: the
    // AudioSpecificConfig; MP3 has none and fails with
    // kAudioFileStreamError_UnsupportedProperty); FileFormat: uint32_t.
    OSStatus getPropertyInfo(uint32_t propertyID, uint32_t* outSize, bool* outWritable);
    OSStatus getProperty(uint32_t propertyID, uint32_t* ioSize, void* outData);

    OSStatus close();

private:
    AudioFileStream();
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kvn
