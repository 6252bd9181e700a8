// The pages in a real browser: Debian's chromium, headless, driven by
// tests/fixtures/web_browser_check.py through the DevTools protocol. The
// script types, clicks the pages' own buttons and reports what it saw; the
// files on disk are checked here.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/WebFixture.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Strings.h"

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

// Each language of the string tables has its own page templates, chosen as
// the string tables are; one page set in each language, in a real browser,
// buttons' labels included (the shared style sheet draws them). Saves both
// pages of each language (build folder, web_screenshots/<lang>/).
TEST(WebBrowser, PagesSpeakTheLanguageOfTheStringTables) {
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "chromium is installed by scripts/install-deps.sh --tests";
    struct Case {
        const char* lang;
        std::vector<std::string> shown;     // visible texts expected
        std::vector<std::string> notShown;  // texts of the other language
        std::vector<std::pair<std::string, std::string>> labels;  // button class, label shown
    };
    const std::vector<Case> cases = {
        {"en",
         {"My stations", "Station name", "Stream address", "No recordings yet."},
         {"Мои радиостанции", "Записи"},
         {{"butadd", "Add"}, {"butsave", "Save"}, {"butload", "Download"}}},
        {"ru",
         {"Мои радиостанции", "Название станции", "Адрес потока", "Записей пока нет."},
         {"My stations", "Recordings"},
         {{"butadd", "Добавить"}, {"butsave", "Сохранить"}, {"butload", "Скачать"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        WebFixture f;
        strings::setLanguage(c.lang);
        // A fixed date on the file, so that the pictures are the same on every run.
        std::string recording = f.addRecordingFile("01.01.2026 10:00 - Look.mp3");
        const struct timespec jan1[2] = {{1767261600, 0}, {1767261600, 0}};   // 01.01.2026 10:00 UTC
        ASSERT_EQ(utimensat(AT_FDCWD, recording.c_str(), jan1, 0), 0);
        f.startServer();
        std::string profile = f.dir.file(std::string("chromium-profile-") + c.lang);
        fs::create_directories(profile);
        auto shots = fs::current_path() / "web_screenshots" / c.lang;
        fs::create_directories(shots);
        auto run = whileMainRuns(
            [&] {
                return runCommand({"python3", std::string(KVN_FIXTURES_DIR) + "/web_browser_check.py", "--look",
                                   f.url(""), profile, "/usr/bin/chromium", shots.string()});
            },
            120);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find(std::string("\"lang\": \"") + c.lang + "\", \"title\""), std::string::npos) << run.out;
        for (const auto& text : c.shown) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        for (const auto& text : c.notShown) EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        if (std::string(c.lang) == "en") {
            // Not one Cyrillic letter on the English pages.
            EXPECT_EQ(run.out.find_first_of("\xD0\xD1"), std::string::npos) << run.out;
        }
        for (const auto& [button, label] : c.labels)
            EXPECT_NE(run.out.find("\"" + button + "\": \"" + label + "\""), std::string::npos)
                << button << " " << label << "\n" << run.out;
        ASSERT_EQ(f.usm->stationsArray().size(), 1u) << run.out;
        EXPECT_EQ(f.usm->stationsArray()[0]->name(), "Look");
        EXPECT_TRUE(f.rm->recordingsList().empty()) << run.out;
    }
}

// Every language's templates hold the markers the pages are cut at and the
// script function every button of the stations page calls, exactly.
TEST(WebTemplates, EveryLanguageHoldsTheMarkersAndTheStationFunction) {
    std::string web = realBundleDir() + "/web";
    std::vector<std::string> folders = {web};
    for (const auto& e : fs::directory_iterator(realBundleDir() + "/strings"))
        if (fs::exists(web + "/" + e.path().filename().string() + "/records.html"))
            folders.push_back(web + "/" + e.path().filename().string());
    ASSERT_GE(folders.size(), 2u);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        std::string records = files::readFile(folder + "/records.html").value_or("");
        std::string stations = files::readFile(folder + "/stations.html").value_or("");
        EXPECT_NE(records.find("<!-- Записи -->"), std::string::npos);
        size_t error = stations.find("<!-- Ошибка -->");
        size_t station = stations.find("<!-- Радиостанция -->");
        EXPECT_NE(error, std::string::npos);
        EXPECT_NE(station, std::string::npos);
        EXPECT_LT(error, station);
        EXPECT_NE(stations.find("function station(el, action)"), std::string::npos);
    }
}
