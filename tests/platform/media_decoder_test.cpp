// The packet decoder every player decodes through: real streams made by the
// ffmpeg tool, demultiplexed and decoded packet by packet. A damaged packet
// among good ones is refused and leaves nothing behind, and decoding goes on
// with the next packet, the tone intact.
#include <gtest/gtest.h>

#include "support/Media.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/media/PacketDecoder.h"
#include "tests/support/TempDir.h"

using namespace kvn;
using namespace kvn::test;

namespace {

constexpr int kRate = 44100;

struct Decoded {
    std::vector<uint8_t> pcm;
    int packets = 0;           // audio packets fed
    int refused = 0;           // decode() said false
    bool damagedRefused = false;
    bool damagedLeftOutUntouched = false;
    int goodAfterDamage = 0;   // packets after the damaged one that gave PCM
    size_t pcmAfterDamage = 0;
};

// Demultiplexes `path` and decodes every audio packet to 16-bit stereo at
// kRate; the packet numbered `damage` (none when negative) goes in as eight
// zero bytes, as a stream with a hole in it would deliver it.
Decoded decodeFile(const std::string& path, int damage) {
    Decoded d;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return d;
    }
    EXPECT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    EXPECT_GE(index, 0);
    std::unique_ptr<PacketDecoder> dec;
    if (index >= 0) dec = PacketDecoder::open(*fmt->streams[index]);
    EXPECT_TRUE(dec);
    if (dec) dec->setTarget({kRate, 2});
    AVPacket* pkt = av_packet_alloc();
    while (dec && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
            const size_t before = d.pcm.size();
            bool ok;
            if (d.packets == damage) {
                std::vector<uint8_t> hole(std::min<size_t>(size_t(pkt->size), 8), 0);
                const std::vector<uint8_t> kept = d.pcm;
                ok = dec->decode(hole.data(), hole.size(), d.pcm);
                d.damagedRefused = !ok;
                d.damagedLeftOutUntouched = d.pcm == kept;
            } else {
                ok = dec->decode(*pkt, d.pcm);
                if (damage >= 0 && d.packets > damage && ok && d.pcm.size() > before) {
                    d.goodAfterDamage++;
                    d.pcmAfterDamage += d.pcm.size() - before;
                }
            }
            if (!ok) d.refused++;
            d.packets++;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return d;
}

}  // namespace

TEST(MediaPacketDecoder, ADamagedPacketIsSkippedAndDecodingGoesOn) {
    struct Case {
        const char* name;
        const char* file;
        const char* encode;
        int samplesPerPacket;
    } cases[] = {
        {"MP3", "t.mp3", "-c:a libmp3lame -b:a 128k", 1152},
        {"AAC (ADTS)", "t.aac", "-c:a aac -b:a 128k -f adts", 1024},
        {"WMA (ASF)", "t.wma", "-c:a wmav2 -b:a 128k", 2048},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file);
        ASSERT_TRUE(runFfmpeg(std::string("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 ") +
                                  c.encode,
                              path));
        Decoded whole = decodeFile(path, -1);
        ASSERT_GT(whole.packets, 40);
        EXPECT_EQ(whole.refused, 0);

        const int damage = whole.packets / 2;
        Decoded hurt = decodeFile(path, damage);
        EXPECT_EQ(hurt.packets, whole.packets);
        EXPECT_TRUE(hurt.damagedRefused);
        EXPECT_TRUE(hurt.damagedLeftOutUntouched);
        EXPECT_EQ(hurt.refused, 1);
        // Every later packet decodes again (a decoder that leans on the
        // previous packet may give one short frame right after the hole).
        EXPECT_GE(hurt.goodAfterDamage, whole.packets - damage - 2);
        // Only the damaged packet's audio is missing: one packet, give or take the next.
        const double missing = double(whole.pcm.size() - hurt.pcm.size()) / 4;
        EXPECT_GE(missing, c.samplesPerPacket * 0.9);
        EXPECT_LE(missing, c.samplesPerPacket * 2.1);
        // What follows the hole is the tone.
        ASSERT_GT(hurt.pcmAfterDamage, size_t(kRate));   // at least a second of it
        const size_t frames = hurt.pcmAfterDamage / 4;
        const uint8_t* tail = hurt.pcm.data() + hurt.pcm.size() - hurt.pcmAfterDamage;
        std::vector<int16_t> middle(frames / 2 * 2);
        std::memcpy(middle.data(), tail + (frames / 4) * 4, middle.size() * 2);
        EXPECT_GT(toneShare(middle.data(), frames / 2, 2, kRate, 440), 0.9);
    }
}
