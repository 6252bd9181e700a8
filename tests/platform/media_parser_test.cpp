// The audio-file stream parser on real MP3 and ADTS files made by ffmpeg.
#include <gtest/gtest.h>

#include "support/Media.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/media/AudioFileStream.h"
#include "tests/support/TempDir.h"

using namespace kvn;
using namespace kvn::test;

namespace {

// Encodes two seconds of a 440 Hz tone; `encode` follows the input options, so it can set
// channels, rate, codec and container. A failed ffmpeg run gives an empty vector, which the tests
// assert against before parsing.
std::vector<uint8_t> makeFile(const TempDir& dir, const std::string& name, const std::string& encode) {
    std::string out = dir.file(name);
    if (!runFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 " + encode, out)) return {};
    std::ifstream f(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// What parse() saw. `offset` stays -1 unless the ready property arrives, and `status` is the
// result of open() or of the last parseBytes() call.
struct Parsed {
    std::vector<uint32_t> props;
    AudioStreamBasicDescription format;
    int64_t offset = -1;
    std::vector<std::vector<uint8_t>> packets;
    OSStatus status = noErr;
};

// Feeds the bytes in uneven pieces, as a network would.
Parsed parse(const std::vector<uint8_t>& bytes, uint32_t hint) {
    Parsed p;
    std::unique_ptr<AudioFileStream> s;
    // Both callbacks write into `p` by reference, so the stream is closed before `p` is returned.
    p.status = AudioFileStream::open(
        [&](AudioFileStream& st, uint32_t id, uint32_t&) {
            p.props.push_back(id);
            if (id == kAudioFileStreamProperty_ReadyToProducePackets) {
                // The size goes in by address, so it is set again before the second call.
                uint32_t sz = sizeof(p.format);
                EXPECT_EQ(st.getProperty(kAudioFileStreamProperty_DataFormat, &sz, &p.format), noErr);
                sz = sizeof(p.offset);
                EXPECT_EQ(st.getProperty(kAudioFileStreamProperty_DataOffset, &sz, &p.offset), noErr);
            }
        },
        [&](const void* data, uint32_t nb, uint32_t np, const AudioStreamPacketDescription* d) {
            // A failed ASSERT leaves this callback, not parse(); the feeding goes on.
            ASSERT_NE(d, nullptr);
            for (uint32_t i = 0; i < np; ++i) {
                // Added in 64 bits, so a large start cannot wrap round and pass as inside the
                // buffer.
                ASSERT_LE(uint64_t(d[i].mStartOffset) + d[i].mDataByteSize, nb);
                auto* b = static_cast<const uint8_t*>(data) + d[i].mStartOffset;
                // Copied, so the tests can look at the packets after the delivering call has
                // returned.
                p.packets.emplace_back(b, b + d[i].mDataByteSize);
            }
        },
        hint, s);
    if (p.status != noErr) return p;
    // A fixed seed cuts the same pieces on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    size_t pos = 0;
    while (pos < bytes.size() && p.status == noErr) {
        // Pieces are 1 to 3000 bytes, the last cut to what is left. A 128 kbit/s MP3 frame at
        // 44100 Hz is about 418 bytes, so a piece may end inside a header or hold several frames.
        size_t n = std::min<size_t>(bytes.size() - pos, 1 + rng() % 3000);
        p.status = s->parseBytes(bytes.data() + pos, uint32_t(n), 0);
        pos += n;
    }
    s->close();
    return p;
}

}  // namespace

TEST(MediaParser, Mp3SkipsTheId3TagAndLeadingJunk) {
    TempDir dir;
    auto file = makeFile(dir, "t.mp3", "-ac 2 -c:a libmp3lame -b:a 128k -f mp3");
    ASSERT_GT(file.size(), 1000u);
    ASSERT_EQ(file[0], 'I');   // ffmpeg writes an ID3v2 tag
    // The tag size is four bytes of 7 bits each and leaves out the 10-byte header: 0, 0, 2, 1
    // gives 257, so the audio starts at 267.
    size_t tag = 10 + ((file[6] << 21) | (file[7] << 14) | (file[8] << 7) | file[9]);
    // Junk after the tag that even holds a false sync byte pair.
    std::vector<uint8_t> junk = {0x00, 0xFF, 0xFB, 0x12, 0x34, 0x55, 0xFF, 0x00, 0x42};
    // FF FB 12 34 reads as a whole MPEG-1 Layer III header, so a parser that trusts one header
    // without looking for the next frame would start here and fail the offset check below.
    std::vector<uint8_t> bytes(file.begin(), file.begin() + long(tag));
    bytes.insert(bytes.end(), junk.begin(), junk.end());
    bytes.insert(bytes.end(), file.begin() + long(tag), file.end());

    Parsed p = parse(bytes, kAudioFileMP3Type);
    ASSERT_EQ(p.status, noErr);
    EXPECT_EQ(std::count(p.props.begin(), p.props.end(), kAudioFileStreamProperty_ReadyToProducePackets), 1);
    EXPECT_EQ(p.format.mFormatID, kAudioFormatMPEGLayer3);
    EXPECT_EQ(p.format.mSampleRate, 44100);
    EXPECT_EQ(p.format.mChannelsPerFrame, 2u);
    EXPECT_EQ(p.format.mFramesPerPacket, 1152u);
    // Counted from the start of the file: a tag of 267 bytes and nine of junk give 276.
    EXPECT_EQ(p.offset, int64_t(tag + junk.size()));
    ASSERT_GT(p.packets.size(), 60u);   // 2 s = ~77 frames; the parser may hold the last one
    for (auto& pk : p.packets) {
        ASSERT_GE(pk.size(), 4u);
        EXPECT_EQ(pk[0], 0xFF);
        // With the 0xFF before it, these three bits complete the 11-bit frame sync.
        EXPECT_EQ(pk[1] & 0xE0, 0xE0);
    }
}

TEST(MediaParser, FormatComesFromTheFrameHeaders) {
    TempDir dir;
    // The hint names just the file type. At 22050 Hz MP3 uses MPEG-2 frames of 576 samples, half
    // the usual 1152, so a fixed value would fail.
    struct Case {
        const char* name;
        std::string encode;
        uint32_t hint, formatID, framesPerPacket, channels;
        double rate;
    } cases[] = {
        {"a.mp3", "-ac 1 -ar 22050 -c:a libmp3lame -b:a 32k -f mp3", kAudioFileMP3Type, kAudioFormatMPEGLayer3, 576, 1, 22050},
        {"b.aac", "-ac 2 -c:a aac -b:a 96k -f adts", kAudioFileAAC_ADTSType, kAudioFormatMPEG4AAC, 1024, 2, 44100},
        {"c.aac", "-ac 1 -ar 32000 -c:a aac -b:a 48k -f adts", kAudioFileAAC_ADTSType, kAudioFormatMPEG4AAC, 1024, 1, 32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = makeFile(dir, c.name, c.encode);
        ASSERT_FALSE(bytes.empty());
        Parsed p = parse(bytes, c.hint);
        ASSERT_EQ(p.status, noErr);
        EXPECT_EQ(p.format.mFormatID, c.formatID);
        EXPECT_EQ(p.format.mFramesPerPacket, c.framesPerPacket);
        EXPECT_EQ(p.format.mChannelsPerFrame, c.channels);
        EXPECT_EQ(p.format.mSampleRate, c.rate);
        // A loose bound: two seconds make at least 62 packets in each case.
        EXPECT_GT(p.packets.size(), 20u);
        if (c.formatID == kAudioFormatMPEG4AAC) {
            // Packets keep their ADTS headers, so recordings can be written as they are.
            for (auto& pk : p.packets) {
                EXPECT_EQ(pk[0], 0xFF);
                // The mask leaves out the MPEG version and checksum bits, so F0, F1, F8 and F9 all
                // pass; the sync bits must be set and the layer bits zero.
                EXPECT_EQ(pk[1] & 0xF6, 0xF0);
            }
        }
    }
}

TEST(MediaParser, OtherFileTypesAndNonAudioAreRefused) {
    for (uint32_t hint : {kAudioFileWAVEType, kAudioFileAIFFType, kAudioFileAIFCType, kAudioFileCAFType,
                          kAudioFileM4AType, kAudioFileMPEG4Type, 0xFFFFFFFFu}) {
        std::unique_ptr<AudioFileStream> s;
        // No callbacks are needed, as open() must refuse on the hint alone and leave `s` empty.
        EXPECT_EQ(AudioFileStream::open(nullptr, nullptr, hint, s), kAudioFileStreamError_UnsupportedFileType) << hint;
        EXPECT_EQ(s, nullptr);
    }
    std::vector<uint8_t> noise(100000);
    std::mt19937 rng(1);
    for (auto& b : noise) b = uint8_t(rng() & 0x7F);   // never a sync byte
    Parsed p = parse(noise, kAudioFileMP3Type);
    // The MP3 hint itself opens, as the tests above show, so this error comes from parseBytes()
    // and ends the feeding.
    EXPECT_EQ(p.status, kAudioFileStreamError_InvalidFile);
    EXPECT_TRUE(p.packets.empty());
}
