// The recordings list over a real folder, a real recorder and real FFmpeg.
#include <gtest/gtest.h>

#include "support/Media.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/PlayerProtocol.h"
#include "engine/Recorder.h"
#include "engine/RecordingsManager.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TempDir.h"

using namespace kvn;
using kvn::test::TempDir;

namespace {

struct FakeSource : RecordingSource {
    uint32_t hint = FileTypeHintNone;
    AudioStreamBasicDescription format = pcm16Format(44100, 2);
    std::optional<std::string> name = std::string("Radio");
    uint32_t fileTypeHint() override { return hint; }
    AudioStreamBasicDescription audioFormat() override { return format; }
    std::optional<std::string> stationName() override { return name; }
};

// 15.12.2026 04:15:20 local time.
double fixedTime() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 4;
    t.tm_min = 15;
    t.tm_sec = 20;
    t.tm_isdst = -1;
    return double(std::mktime(&t));
}

std::vector<uint8_t> tone(int seconds, int rate = 44100, int channels = 2) {
    std::vector<uint8_t> out(size_t(seconds) * rate * channels * 2);
    auto* s = reinterpret_cast<int16_t*>(out.data());
    for (int i = 0; i < seconds * rate; ++i)
        for (int c = 0; c < channels; ++c) s[i * channels + c] = int16_t(9000 * std::sin(2 * M_PI * 440 * i / rate));
    return out;
}

// An MP3 of the given length made by the ffmpeg tool.
void makeMp3(const std::string& path, double seconds) {
    ASSERT_TRUE(test::runFfmpeg("-f lavfi -i sine=duration=" + std::to_string(seconds) + " -c:a libmp3lame -b:a 128k -f mp3",
                          path));
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

class RecordingsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::main().adoptCurrentThread();
        NotificationCenter::defaultCenter().addObserver(this, RecordsUpdatedNotification, nullptr,
                                                        [this](const Notification&) { ++updates; });
        NotificationCenter::defaultCenter().addObserver(this, "errorWhileRecording", nullptr,
                                                        [this](const Notification&) { ++errors; });
        source = std::make_shared<FakeSource>();
    }
    void TearDown() override {
        recorder.waitUntilFinished();
        RunLoop::main().runPending();
        NotificationCenter::defaultCenter().removeObserver(this);
    }
    std::unique_ptr<RecordingsManager> make() {
        auto m = std::make_unique<RecordingsManager>(dir.path(), source, recorder);
        m->setClockForTesting(fixedTime);
        return m;
    }
    // Records a few seconds of tone (MP3 mode) or nothing, and stops saving.
    std::string recordOnce(RecordingsManager& m, int seconds) {
        EXPECT_TRUE(m.recordCurrentStation());
        std::string name = m.currentFilename().value_or("");
        if (seconds > 0) recorder.enqueData(tone(seconds));
        m.stopRecording(true, RecordingsManager::timeItervalToDateStringMMSS(seconds));
        return name;
    }
    TempDir dir;
    Recorder recorder;
    std::shared_ptr<FakeSource> source;
    int updates = 0;
    int errors = 0;
};

TEST(RecordingsDuration, MinutesAreNotWrappedIntoHours) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (auto c : {Case{0, "00:00"}, Case{9.99, "00:09"}, Case{59.9, "00:59"}, Case{60, "01:00"},
                   Case{600, "10:00"}, Case{3599, "59:59"}, Case{5400, "90:00"}, Case{6000, "100:00"},
                   Case{-5, "00:00"}, Case{NAN, "00:00"}})
        EXPECT_EQ(RecordingsManager::timeItervalToDateStringMMSS(c.seconds), c.text) << c.seconds;
}

TEST(RecordFields, NameWebNameAndWebPath) {
    struct Case {
        const char* path;
        const char* name;
        const char* webName;
        const char* webPath;
    };
    for (auto c : {Case{"/d/15.12.2026 04:15 - Radio - Rock.mp3", "15.12.2026 04:15 - Radio - Rock", "Radio - Rock",
                        "Documents/15.12.2026 04:15 - Radio - Rock.mp3"},
                   Case{"/d/plain.v2.mp3", "plain.v2", "plain.v2", "Documents/plain.v2.mp3"},
                   Case{"/d/noext", "noext", "noext", "Documents/noext"}}) {
        auto r = Record::initWithFilePath(c.path, std::string("01:02"));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->filePath, c.path);
        EXPECT_EQ(r->name, c.name);
        EXPECT_EQ(r->webName, c.webName);
        EXPECT_EQ(r->webPath, c.webPath);
        EXPECT_EQ(r->duration, "01:02");
    }
}

// Same station, same minute: ".mp3", " (0).mp3", " (1).mp3"; newest first.
TEST_F(RecordingsManagerTest, ClashingNamesGetNumbers) {
    auto m = make();
    EXPECT_EQ(recordOnce(*m, 1), "15.12.2026 04:15 - Radio.mp3");
    EXPECT_EQ(recordOnce(*m, 1), "15.12.2026 04:15 - Radio (0).mp3");
    EXPECT_EQ(recordOnce(*m, 1), "15.12.2026 04:15 - Radio (1).mp3");
    auto list = m->recordingsList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->name, "15.12.2026 04:15 - Radio (1)");
    EXPECT_EQ(list[2]->name, "15.12.2026 04:15 - Radio");
    EXPECT_EQ(list[0]->webName, "Radio (1)");
    EXPECT_EQ(list[0]->duration, "00:01");
    EXPECT_EQ(updates, 3);
    EXPECT_FALSE(m->currentFilename());
    // A folder of the same name also takes the name.
    std::filesystem::create_directory(dir.file("15.12.2026 04:15 - Radio (2).mp3"));
    EXPECT_EQ(recordOnce(*m, 1), "15.12.2026 04:15 - Radio (3).mp3");
}

// "/" and NUL in a station's name still give one valid file in the folder.
TEST_F(RecordingsManagerTest, StationNamesAreMadeSafeAsFileNames) {
    auto m = make();
    source->name = std::string("AC/DC \0Radio", 12);
    std::string name = recordOnce(*m, 1);
    EXPECT_EQ(name, "15.12.2026 04:15 - AC-DC Radio.mp3");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(name)));
    source->name = std::string(400, 'x');
    name = recordOnce(*m, 1);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(name)));
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(m->recordingsList().size(), 2u);
}

// The extension follows the file-type hint; packet recordings are listed
// after they stop but only ".mp3" files again after the next start.
TEST_F(RecordingsManagerTest, ExtensionsByHintAndEmptyPacketRecording) {
    auto m = make();
    struct Case {
        uint32_t hint;
        const char* ext;
    };
    for (auto c : {Case{kAudioFileAAC_ADTSType, ".m4a"}, Case{kAudioFileMP3Type, ".mp3"}}) {
        source->hint = c.hint;
        ASSERT_TRUE(m->recordCurrentStation());
        std::string name = *m->currentFilename();
        EXPECT_EQ(name, std::string("15.12.2026 04:15 - Radio") + c.ext);
        // Nothing written: an empty file, not listed, left in the folder.
        m->stopRecording(true, "00:00");
        EXPECT_TRUE(std::filesystem::exists(dir.file(name)));
        EXPECT_EQ(updates, 0);
    }
    // 'WAVE' names ".wma"; this writer refuses such streams, so the start fails.
    source->hint = kAudioFileWAVEType;
    EXPECT_FALSE(m->recordCurrentStation());
    RunLoop::main().runPending();
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("15.12.2026 04:15 - Radio.wma")));
    m->stopRecording(false, "00:00");
    EXPECT_TRUE(m->recordingsList().empty());

    // A packet recording with data is listed; the next start lists only MP3.
    source->hint = kAudioFileAAC_ADTSType;
    ASSERT_TRUE(m->recordCurrentStation());
    std::string aac = *m->currentFilename();
    AudioStreamPacketDescription d;
    d.mDataByteSize = 10;
    std::string bytes(10, '\x01');
    recorder.savePackets(bytes.data(), 10, 1, &d);
    m->stopRecording(true, "00:07");
    ASSERT_EQ(m->recordingsList().size(), 1u);
    EXPECT_EQ(m->recordingsList()[0]->filePath, dir.file(aac));
    EXPECT_EQ(m->recordingsList()[0]->duration, "00:07");
    auto again = make();
    EXPECT_TRUE(again->recordingsList().empty());
}

// An MP3 recording that received no audio is empty: not listed, decided at
// stop; one with audio is listed at once, while still being finished.
TEST_F(RecordingsManagerTest, EmptyMp3RecordingIsNotListed) {
    auto m = make();
    recordOnce(*m, 0);
    EXPECT_TRUE(m->recordingsList().empty());
    EXPECT_EQ(updates, 0);
    recordOnce(*m, 2);
    ASSERT_EQ(m->recordingsList().size(), 1u);
    EXPECT_EQ(updates, 1);
    // After a restart the empty file is not listed either; the real one is, measured.
    recorder.waitUntilFinished();
    auto again = make();
    ASSERT_EQ(again->recordingsList().size(), 1u);
    EXPECT_EQ(again->recordingsList()[0]->duration, "00:02");
}

// Without save (after a recording error) nothing is listed and the
// recorder is left alone.
TEST_F(RecordingsManagerTest, StopWithoutSaveListsNothing) {
    auto m = make();
    ASSERT_TRUE(m->recordCurrentStation());
    std::string name = *m->currentFilename();
    recorder.enqueData(tone(1));
    recorder.errorWhileRecording();
    m->stopRecording(false, "00:01");
    EXPECT_FALSE(m->currentFilename());
    EXPECT_TRUE(m->recordingsList().empty());
    recorder.waitUntilFinished();
    EXPECT_TRUE(std::filesystem::exists(dir.file(name)));
    // A second start while recording is refused by the manager too.
    ASSERT_TRUE(m->recordCurrentStation());
    EXPECT_FALSE(m->recordCurrentStation());
    m->stopRecording(true, "00:00");
    // No station on screen: nothing starts.
    source->name.reset();
    EXPECT_FALSE(m->recordCurrentStation());
}

// Start-up: ".mp3" files by name with measured durations; other extensions
// and unmeasurable files are skipped and left on disk; nothing is posted.
TEST_F(RecordingsManagerTest, StartUpListingMeasuresMp3FilesByName) {
    makeMp3(dir.file("b.mp3"), 3.0);
    makeMp3(dir.file("a.mp3"), 61.5);
    makeMp3(dir.file("c.MP3"), 1.0);       // extension compared with case
    makeMp3(dir.file("d.m4a"), 1.0);
    writeText(dir.file("garbage.mp3"), "this is not audio at all\n");
    writeText(dir.file("empty.mp3"), "");
    std::filesystem::create_directory(dir.file("folder.mp3"));
    writeText(dir.file("sets.plist"), "<plist/>");
    auto m = make();
    auto list = m->recordingsList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->name, "a");
    EXPECT_EQ(list[0]->duration, "01:01");
    EXPECT_EQ(list[1]->name, "b");
    EXPECT_EQ(list[1]->duration, "00:03");
    EXPECT_EQ(updates, 0);
    for (auto f : {"garbage.mp3", "empty.mp3", "c.MP3", "d.m4a", "folder.mp3"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(f))) << f;
}

// Deletion by position: outside the list nothing happens; inside, the file
// and the entry go and "recordsUpdated" is posted.
TEST_F(RecordingsManagerTest, DeleteByPosition) {
    makeMp3(dir.file("a.mp3"), 1.0);
    makeMp3(dir.file("b.mp3"), 1.0);
    auto m = make();
    ASSERT_EQ(m->recordingsList().size(), 2u);
    for (int bad : {2, -1, 1000})
        m->deleteRecordWithID(bad);
    EXPECT_EQ(m->recordingsList().size(), 2u);
    EXPECT_EQ(updates, 0);
    m->deleteRecordWithID(1);
    EXPECT_EQ(updates, 1);
    ASSERT_EQ(m->recordingsList().size(), 1u);
    EXPECT_EQ(m->recordingsList()[0]->name, "a");
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.mp3")));
    // A file already gone: the entry still goes.
    std::filesystem::remove(dir.file("a.mp3"));
    m->deleteRecordWithID(0);
    EXPECT_EQ(updates, 2);
    EXPECT_TRUE(m->recordingsList().empty());
}

}  // namespace
