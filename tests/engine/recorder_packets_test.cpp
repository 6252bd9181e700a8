// Packet recordings: the stream's own MP3 or ADTS frames written unchanged.
// The frames come from files the ffmpeg tool makes at test time, cut into
// packets by FFmpeg's demuxer, and are handed over in parser-sized batches.
#include <gtest/gtest.h>

#include "support/Media.h"


#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/PlayerProtocol.h"
#include "engine/Recorder.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TempDir.h"
#include "platform/media/AudioFileWriter.h"

using namespace kvn;
using kvn::test::TempDir;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Frames of a short tone in the given container, as FFmpeg's demuxer cuts them.
std::vector<std::string> makeFrames(const TempDir& dir, const std::string& codecArgs, const std::string& name) {
    std::string path = dir.file(name);
    if (!test::runFfmpeg("-f lavfi -i sine=frequency=440:duration=2 " + codecArgs, path)) return {};
    std::vector<std::string> frames;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return {};
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        frames.emplace_back(reinterpret_cast<const char*>(pkt->data), size_t(pkt->size));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return frames;
}

// Hands the frames over in batches of `batch` packets, with descriptions.
void savePacketsInBatches(Recorder& rec, const std::vector<std::string>& frames, size_t batch, size_t headerCut = 0) {
    for (size_t i = 0; i < frames.size(); i += batch) {
        std::string bytes;
        std::vector<AudioStreamPacketDescription> descs;
        for (size_t j = i; j < std::min(frames.size(), i + batch); ++j) {
            AudioStreamPacketDescription d;
            d.mStartOffset = int64_t(bytes.size());
            d.mDataByteSize = uint32_t(frames[j].size() - headerCut);
            bytes += frames[j].substr(headerCut);
            descs.push_back(d);
        }
        rec.savePackets(bytes.data(), uint32_t(bytes.size()), uint32_t(descs.size()), descs.data());
    }
}

std::string concat(const std::vector<std::string>& frames) {
    std::string all;
    for (const auto& f : frames) all += f;
    return all;
}

std::atomic<int> g_errors{0};

class RecorderPackets : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().adoptCurrentThread();
        g_errors = 0;
        NotificationCenter::defaultCenter().addObserver(this, "errorWhileRecording", &rec,
                                                        [](const Notification&) { ++g_errors; });
    }
    void TearDown() override {
        RunLoop::main().runPending();
        NotificationCenter::defaultCenter().removeObserver(this);
    }
    int errors() {
        RunLoop::main().runPending();
        return g_errors.load();
    }
    TempDir dir;
    Recorder rec;
    AudioStreamBasicDescription format;
};

struct StreamCase {
    const char* name;
    const char* codecArgs;
    uint32_t fileType;
};

class RecorderPacketFormats : public RecorderPackets, public ::testing::WithParamInterface<StreamCase> {};

// The file is exactly the stream's frames, in order, whatever the batching.
TEST_P(RecorderPacketFormats, FileEqualsConcatenatedFrames) {
    auto c = GetParam();
    auto frames = makeFrames(dir, c.codecArgs, std::string("src.") + c.name);
    ASSERT_GT(frames.size(), 20u);
    for (size_t batch : {1u, 7u, 64u}) {
        std::string out = dir.file("rec" + std::to_string(batch));
        ASSERT_TRUE(rec.startRecord(format, out, c.fileType));
        EXPECT_TRUE(rec.recordInProgress());
        EXPECT_EQ(rec.mode(), RecordingModePackets);
        savePacketsInBatches(rec, frames, batch);
        EXPECT_TRUE(rec.stopRecord(true));
        // Closed when stop returns; later batches are ignored.
        savePacketsInBatches(rec, frames, batch);
        EXPECT_EQ(readAll(out), concat(frames)) << "batch " << batch;
    }
    EXPECT_EQ(errors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, RecorderPacketFormats,
                         ::testing::Values(StreamCase{"mp3", "-c:a libmp3lame -b:a 128k -f mp3", kAudioFileMP3Type},
                                           StreamCase{"aac", "-c:a aac -b:a 96k -f adts", kAudioFileAAC_ADTSType}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bare AAC packets (no ADTS header) get one made from the stream format:
// the file equals what the ADTS muxer wrote.
TEST_F(RecorderPackets, BareAacPacketsGetAdtsHeaders) {
    auto frames = makeFrames(dir, "-c:a aac -b:a 96k -ar 44100 -ac 1 -f adts", "src.aac");
    ASSERT_GT(frames.size(), 20u);
    format.mSampleRate = 44100;
    format.mChannelsPerFrame = 1;
    format.mFormatID = kAudioFormatMPEG4AAC;
    format.mFormatFlags = kMPEG4Object_AAC_LC;
    std::string out = dir.file("bare.m4a");
    ASSERT_TRUE(rec.startRecord(format, out, kAudioFileAAC_ADTSType));
    savePacketsInBatches(rec, frames, 5, 7);
    rec.stopRecord(true);
    EXPECT_EQ(readAll(out), concat(frames));
}

// The file is created afresh, and each recording starts at its own packet 0.
TEST_F(RecorderPackets, EachRecordingIsAFreshFile) {
    auto frames = makeFrames(dir, "-c:a libmp3lame -f mp3", "src.mp3");
    ASSERT_FALSE(frames.empty());
    std::string out = dir.file("again.mp3");
    {
        std::ofstream f(out);
        f << std::string(100000, 'x');
    }
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(rec.startRecord(format, out, kAudioFileMP3Type));
        savePacketsInBatches(rec, std::vector<std::string>(frames.begin(), frames.begin() + 10), 3);
        rec.stopRecord(true);
        EXPECT_EQ(readAll(out), concat(std::vector<std::string>(frames.begin(), frames.begin() + 10)));
    }
}

// Two starts: the second does nothing (no file). Stop while idle: nothing.
// A recording stopped before any packet came is reported empty.
TEST_F(RecorderPackets, SecondStartAndIdleStopDoNothing) {
    EXPECT_FALSE(rec.stopRecord(true));
    EXPECT_FALSE(rec.recordInProgress());
    ASSERT_TRUE(rec.startRecord(format, dir.file("a.mp3"), kAudioFileMP3Type));
    EXPECT_FALSE(rec.startRecord(format, dir.file("b.mp3"), kAudioFileMP3Type));
    EXPECT_FALSE(rec.startRecordAtFilePath(dir.file("c.mp3"), 44100, 2));
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.mp3")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.mp3")));
    EXPECT_FALSE(rec.stopRecord(true));   // nothing was written
    EXPECT_TRUE(std::filesystem::exists(dir.file("a.mp3")));
    EXPECT_EQ(std::filesystem::file_size(dir.file("a.mp3")), 0u);
    EXPECT_FALSE(rec.stopRecord(true));
    EXPECT_EQ(errors(), 0);
}

// A file that cannot be created, or a type whose packets carry no framing of
// their own, fails the start: no recording, "errorWhileRecording" posted.
TEST_F(RecorderPackets, FailedStartPostsError) {
    struct Case {
        std::string path;
        uint32_t type;
    };
    std::vector<Case> cases = {
        {dir.file("no/such/folder.mp3"), kAudioFileMP3Type},
        {dir.path(), kAudioFileMP3Type},
        {std::string("x\0y.mp3", 7), kAudioFileMP3Type},
        {dir.file("wave.wma"), kAudioFileWAVEType},
        {dir.file("none.caf"), FileTypeHintNone},
    };
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(rec.startRecord(format, c.path, c.type));
        EXPECT_FALSE(rec.recordInProgress());
        EXPECT_EQ(errors(), ++expected);
    }
    EXPECT_FALSE(std::filesystem::exists("x"));
}

// A batch whose descriptions point outside its bytes is a failed write: the
// recording stops, the packets written so far stay, the error is posted.
TEST_F(RecorderPackets, BadBatchStopsRecordingAndKeepsWrittenPackets) {
    auto frames = makeFrames(dir, "-c:a libmp3lame -f mp3", "src.mp3");
    ASSERT_GT(frames.size(), 4u);
    std::string out = dir.file("bad.mp3");
    ASSERT_TRUE(rec.startRecord(format, out, kAudioFileMP3Type));
    std::vector<std::string> good(frames.begin(), frames.begin() + 4);
    savePacketsInBatches(rec, good, 2);
    AudioStreamPacketDescription d;
    d.mStartOffset = 10;
    d.mDataByteSize = 1000;
    std::string small(100, 'z');
    rec.savePackets(small.data(), uint32_t(small.size()), 1, &d);
    EXPECT_FALSE(rec.recordInProgress());
    EXPECT_EQ(errors(), 1);
    savePacketsInBatches(rec, frames, 2);   // ignored
    EXPECT_EQ(readAll(out), concat(good));
}

// The stream engine keeps writing while the main thread stops: the file
// holds whole batches only, a prefix of what was handed over.
TEST_F(RecorderPackets, WritesRaceWithStop) {
    auto frames = makeFrames(dir, "-c:a libmp3lame -f mp3", "src.mp3");
    ASSERT_GT(frames.size(), 10u);
    std::string out = dir.file("race.mp3");
    ASSERT_TRUE(rec.startRecord(format, out, kAudioFileMP3Type));
    std::atomic<bool> started{false};
    std::thread engine([&] {
        for (int round = 0; round < 200; ++round) {
            savePacketsInBatches(rec, frames, 8);
            started = true;
        }
    });
    while (!started) std::this_thread::yield();
    rec.stopRecord(true);
    engine.join();
    std::string all = concat(frames), got = readAll(out);
    ASSERT_FALSE(got.empty());
    // Whole rounds plus a whole number of batches of the last one.
    size_t rest = got.size() % all.size();
    EXPECT_EQ(got.substr(0, got.size() - rest), [&] {
        std::string s;
        for (size_t i = 0; i < got.size() / all.size(); ++i) s += all;
        return s;
    }());
    std::string partial = got.substr(got.size() - rest);
    EXPECT_EQ(partial, all.substr(0, rest));
    std::vector<size_t> batchEnds{0};
    size_t off = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        off += frames[i].size();
        if ((i + 1) % 8 == 0 || i + 1 == frames.size()) batchEnds.push_back(off);
    }
    EXPECT_NE(std::find(batchEnds.begin(), batchEnds.end(), rest), batchEnds.end());
}

}  // namespace
