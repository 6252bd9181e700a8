#pragma once
// Plain audio descriptions shared by the stream parser, the audio queue, the
// file writer and the engines: a stream's format, one packet's place in a
// byte run, four-character codes and the status codes our media calls return.
// These are value types with no behaviour; every field starts at zero.
#include <cstdint>

namespace kvn {

// A status of a media call: 0 (noErr) is success; anything else is a failure,
// often a four-character code so that a log line can print it as text.
using OSStatus = int32_t;
constexpr OSStatus noErr = 0;

// A 32-bit code written as four characters, most significant byte first:
// fourCC("MPG3") == 'MPG3'.
constexpr uint32_t fourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The format of a stream of audio. For compressed data mBytesPerPacket is 0
// (packets vary in size) and mFramesPerPacket is the codec's frame count
// (1152 for MPEG-1 layer III, 1024 for AAC); for linear PCM one packet is one
// frame of interleaved samples.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    uint32_t mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;
};

// One packet inside a run of bytes: where it starts and how long it is.
struct AudioStreamPacketDescription {
    int64_t mStartOffset = 0;
    uint32_t mVariableFramesInPacket = 0;   // 0: the format's mFramesPerPacket
    uint32_t mDataByteSize = 0;
};

// mFormatID values.
constexpr uint32_t kAudioFormatLinearPCM = fourCC("lpcm");
constexpr uint32_t kAudioFormatMPEGLayer1 = fourCC(".mp1");
constexpr uint32_t kAudioFormatMPEGLayer2 = fourCC(".mp2");
constexpr uint32_t kAudioFormatMPEGLayer3 = fourCC(".mp3");
constexpr uint32_t kAudioFormatMPEG4AAC = fourCC("aac ");

// mFormatFlags for linear PCM.
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;
// mFormatFlags for AAC: the MPEG-4 audio object type (2 = low complexity).
constexpr uint32_t kMPEG4Object_AAC_LC = 2;

// Audio-file type codes: the file-type hints of the stream parser and the
// container kinds of the file writer.
constexpr uint32_t kAudioFileMP3Type = fourCC("MPG3");
constexpr uint32_t kAudioFileAAC_ADTSType = fourCC("adts");
constexpr uint32_t kAudioFileWAVEType = fourCC("WAVE");
constexpr uint32_t kAudioFileAIFFType = fourCC("AIFF");
constexpr uint32_t kAudioFileAIFCType = fourCC("AIFC");
constexpr uint32_t kAudioFileM4AType = fourCC("m4af");
constexpr uint32_t kAudioFileMPEG4Type = fourCC("mp4f");
constexpr uint32_t kAudioFileCAFType = fourCC("caff");

// 16-bit signed interleaved PCM at the given rate and channel count: the
// format the decoding engine hands to the audio queue.
inline AudioStreamBasicDescription pcm16Format(double sampleRate, uint32_t channels) {
    AudioStreamBasicDescription f;
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBitsPerChannel = 16;
    f.mChannelsPerFrame = channels;
    f.mBytesPerFrame = 2 * channels;
    f.mFramesPerPacket = 1;
    f.mBytesPerPacket = 2 * channels;
    return f;
}

}  // namespace kvn
