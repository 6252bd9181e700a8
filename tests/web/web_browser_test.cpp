// The pages in a real browser: Debian's chromium, headless, driven by
// tests/fixtures/web_browser_check.py through the DevTools protocol. The
// script types, clicks the pages' own buttons and reports what it saw; the
// files on disk are checked here.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/WebFixture.h"

using namespace kvn;
using namespace kvn::test;
namespace fs = std::filesystem;

TEST(WebBrowser, AddEditDeleteStationsAndDeleteARecordingInChromium) {
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "chromium is installed by scripts/install-deps.sh --tests";
    WebFixture f;
    f.addRecordingFile("01.01.2026 10:00 - Первая запись.mp3");
    f.addRecordingFile("01.01.2026 10:05 - R&B #1?.mp3");
    f.startServer();
    ASSERT_EQ(f.rm->recordingsList().size(), 2u);
    std::string first = fs::path(f.rm->recordingsList()[0]->filePath).filename();

    std::string profile = f.dir.file("chromium-profile");
    fs::create_directories(profile);
    auto run = whileMainRuns(
        [&] {
            return runCommand({"python3", std::string(KVN_FIXTURES_DIR) + "/web_browser_check.py", f.url(""), profile,
                               "/usr/bin/chromium"});
        },
        240);
    EXPECT_EQ(run.exitCode, 0) << run.out;

    // Three stations were added, the second edited and the last deleted.
    Value file = f.userStationsFile();
    const Value* stations = file.find("customstations");
    ASSERT_TRUE(stations && stations->isDict()) << run.out;
    std::vector<std::string> names;
    for (const auto& [id, rec] : stations->asDict()) names.push_back(rec.find("name")->asString());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"Изменённое 'второе'", "Радио «Ёлка» <b>bold</b> & \"кавычки\""};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << run.out;
    for (const auto& [id, rec] : stations->asDict()) {
        if (rec.find("name")->asString().rfind("Радио", 0) == 0) {
            ASSERT_EQ(rec.find("urls")->asArray().size(), 2u);
            EXPECT_EQ(rec.find("urls")->asArray()[1].find("bitrate")->asString(), "64");
        }
    }
    // The first recording of the page was deleted, file and entry.
    ASSERT_EQ(f.rm->recordingsList().size(), 1u);
    EXPECT_FALSE(fs::exists(f.documents() + "/" + first));
}
