// The core's settings file "Documents/.data/sets.plist": first launch, older
// layouts, damaged and partial files, unknown keys; the traffic counters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/AppCore.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/PropertyList.h"
#include "support/CatalogueFixture.h"
#include "skins/SkinManager.h"

namespace kvn {
namespace {

using test::CoreEnv;

std::string setsPath(const CoreEnv& env) { return env.documents() + "/.data/sets.plist"; }

// A missing, unreadable or non-dictionary file gives an empty dictionary, so later key lookups
// fail as ordinary expectations instead of crashing the test.
Dict readSets(const CoreEnv& env) {
    auto v = plist::readFile(setsPath(env));
    return v && v->isDict() ? v->asDict() : Dict{};
}

// Every key a current file holds.
Dict completeSettings() {
    // The values differ from the first-launch defaults (start_option 1 against 0, e3g_allowed
    // false against true), so a test can tell a file that was read from one that was replaced.
    // 5000000000 does not fit in 32 bits.
    return Dict{{"firstlaunch", 1.5e9},  {"start_option", 1},    {"alltime_e3g", 5000000000LL},
                {"alltime_wlan", 42},    {"e3g_allowed", false}, {"skin", "Default.kvns"},
                {"bitrateSettings", Dict{{"17", 1}}}};
}

TEST(Settings, FirstLaunchWritesTheDefaults) {
    CoreEnv env;
    auto core = env.makeCore();
    Dict s = readSets(env);
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(s["firstlaunch"].isReal());
    // The stamp is in seconds since 1970, and the 60 seconds allow for a slow run.
    EXPECT_NEAR(s["firstlaunch"].asReal(), double(time(nullptr)), 60);
    EXPECT_EQ(s["start_option"], Value(0));
    EXPECT_EQ(s["alltime_e3g"], Value(0));
    EXPECT_EQ(s["alltime_wlan"], Value(0));
    EXPECT_EQ(s["e3g_allowed"], Value(true));
    EXPECT_EQ(s["skin"], Value(core->skinager()->currentSkin()->skinName()));
    // Optional keys are absent on a first launch rather than written with a placeholder value.
    EXPECT_EQ(s.count("bitrateSettings"), 0u);
    EXPECT_EQ(s.count("lastStation"), 0u);
    EXPECT_TRUE(core->E3GAllowed());
    EXPECT_EQ(core->loadOption(), StartOptionAllStations);
}

TEST(Settings, OlderLayoutsMoveWithoutOverwriting) {
    CoreEnv env;
    const std::string docs = env.documents();
    Dict old = completeSettings();
    old["skin"] = "Default.kvns";
    // The exact text is kept, because the check after the move compares the file byte for byte.
    std::string oldText = plist::write(Value(old));
    files::writeFileAtomically(docs + "/sets.plist", oldText);
    files::createDirectories(docs + "/records");
    files::writeFileAtomically(docs + "/records/records.plist", "<plist/>");
    files::writeFileAtomically(docs + "/records/01.02.2010 10:00 - Radio.mp3", "moved");
    // The same name exists in both folders with different contents, so an overwrite in either
    // direction would show in the text read back.
    files::writeFileAtomically(docs + "/records/clash.mp3", "from records");
    files::writeFileAtomically(docs + "/clash.mp3", "already here");
    // The images folder gets a nested file, so its removal has to be recursive to succeed.
    files::createDirectories(docs + "/images/sub");
    files::writeFileAtomically(docs + "/images/sub/x.png", "png");

    auto core = env.makeCore();
    EXPECT_FALSE(files::exists(docs + "/sets.plist"));
    // Moved into place and read from there; moving alone does not rewrite it.
    EXPECT_EQ(files::readFile(setsPath(env)).value_or(""), oldText);
    // The stored start_option 1 reads back as StartOptionFavorites; a core that had ignored the
    // moved file would report the default, StartOptionAllStations.
    EXPECT_EQ(core->loadOption(), StartOptionFavorites);
    EXPECT_FALSE(core->E3GAllowed());
    EXPECT_EQ(core->traffic_e3g_alltime(), 5000000000LL);
    EXPECT_EQ(core->bitrateSettings().at("17"), Value(1));

    EXPECT_EQ(files::readFile(docs + "/01.02.2010 10:00 - Radio.mp3").value_or(""), "moved");
    EXPECT_EQ(files::readFile(docs + "/clash.mp3").value_or(""), "already here");
    // The clashing recording stays where it was, so the folder stays too.
    EXPECT_EQ(files::readFile(docs + "/records/clash.mp3").value_or(""), "from records");
    EXPECT_FALSE(files::exists(docs + "/records/records.plist"));
    EXPECT_FALSE(files::exists(docs + "/images"));
}

// Without a name clash every recording moves out, and the leftover records.plist does not keep the
// folder alive.
TEST(Settings, EmptiedRecordsFolderIsRemoved) {
    CoreEnv env;
    const std::string docs = env.documents();
    files::createDirectories(docs + "/records");
    files::writeFileAtomically(docs + "/records/records.plist", "<plist/>");
    files::writeFileAtomically(docs + "/records/a.mp3", "a");
    env.makeCore();
    EXPECT_FALSE(files::exists(docs + "/records"));
    EXPECT_EQ(files::readFile(docs + "/a.mp3").value_or(""), "a");
}

TEST(Settings, NullMissingAndUnparsableFilesAreRepaired) {
    struct Row {
        const char* name;
        std::optional<std::string> fileText;   // none: build from `edit`
        std::function<void(Dict&)> edit;
        // Tells whether creating the core must change the file's text. The unknown skin row
        // expects no write: the name is replaced in memory only.
        bool written;
    };
    std::vector<Row> rows = {
        {"start_option null", std::nullopt, [](Dict& d) { d["start_option"] = Value(); }, true},
        {"e3g_allowed missing", std::nullopt, [](Dict& d) { d.erase("e3g_allowed"); }, true},
        {"skin missing", std::nullopt, [](Dict& d) { d.erase("skin"); }, true},
        {"unknown skin", std::nullopt, [](Dict& d) { d["skin"] = "Gone.kvns"; }, false},
        {"complete", std::nullopt, [](Dict&) {}, false},
        {"not a property list", std::string("this is not a plist <"), nullptr, true},
        {"root is a list", std::string(plist::write(Value(Array{1, 2}))), nullptr, true},
    };
    for (const auto& row : rows) {
        CoreEnv env;
        std::string text;
        // The rows with ready text have a null edit function, so edit may only be called in the
        // other branch.
        if (row.fileText) {
            text = *row.fileText;
        } else {
            Dict d = completeSettings();
            row.edit(d);
            text = plist::write(Value(d));
        }
        files::createDirectories(env.documents() + "/.data");
        files::writeFileAtomically(setsPath(env), text);
        auto core = env.makeCore();
        std::string after = files::readFile(setsPath(env)).value_or("");
        // A write is detected by changed text, so rewriting identical contents would count as no
        // write.
        EXPECT_EQ(after != text, row.written) << row.name;
        Dict s = core->settingsSnapshot();
        // Holds for every row, including the unknown skin: the settings in memory name the skin
        // really in use, not the one the file asked for.
        EXPECT_EQ(s["skin"], Value(core->skinager()->currentSkin()->skinName())) << row.name;
        EXPECT_TRUE(s["start_option"].isInt()) << row.name;
        EXPECT_TRUE(s["e3g_allowed"].isBool()) << row.name;
        // Only a rewritten file is expected to agree with memory; in the unknown skin row it still
        // says Gone.kvns.
        if (row.written) {
            Dict file = readSets(env);
            EXPECT_EQ(file["skin"], s["skin"]) << row.name;
            EXPECT_TRUE(file["start_option"].isInt()) << row.name;
        }
    }
}

TEST(Settings, UnknownKeysAndEveryValueKindSurvive) {
    CoreEnv env;
    Dict d = completeSettings();
    // One value of each kind the property list carries. The number is past 32 bits, the blob has a
    // zero byte, and the text has non-ASCII letters and characters that need escaping in XML.
    Dict extra{{"big", -9000000000LL},
               {"real", 2.25},
               {"flag", true},
               {"when", Date{1.0e9}},
               {"blob", Data{0, 1, 2, 255}},
               {"list", Array{"a", 1, Dict{{"k", "v"}}}},
               {"text", "Радио & <tags>"}};
    for (auto& [k, v] : extra) d[k] = v;
    files::createDirectories(env.documents() + "/.data");
    files::writeFileAtomically(setsPath(env), plist::write(Value(d)));
    auto core = env.makeCore();
    // Flips a known setting, here from 1 to 0, so the save has a real change to write while the
    // extra keys must pass through untouched.
    core->setLoadOption(StartOptionFavorites == core->loadOption() ? 0 : 1);
    core->saveSets();
    Dict file = readSets(env);
    for (auto& [k, v] : extra) EXPECT_EQ(file[k], v) << k;
}

TEST(Settings, SettersChangeOnlyTheDictionary) {
    CoreEnv env;
    auto core = env.makeCore();
    // Taken after the core exists, so it already includes the first-launch write and any later
    // difference would come from the setters.
    std::string before = files::readFile(setsPath(env)).value_or("");
    core->setE3GAllowed(false);
    core->setLoadOption(StartOptionFavorites);
    core->storeAsLastStation(77);
    EXPECT_EQ(files::readFile(setsPath(env)).value_or(""), before);
    Dict s = core->settingsSnapshot();
    EXPECT_EQ(s["e3g_allowed"], Value(false));
    EXPECT_EQ(s["start_option"], Value(1));
    EXPECT_EQ(s["lastStation"], Value(77));
    core->saveSets();
    Dict file = readSets(env);
    EXPECT_EQ(file["e3g_allowed"], Value(false));
    EXPECT_EQ(file["lastStation"], Value(77));
}

TEST(Traffic, ManyThreadsAddUpExactlyIn64Bits) {
    CoreEnv env;
    auto core = env.makeCore();
    std::atomic<int> posts{0};
    // Only the address of this variable is used, as the observer's identity for adding and
    // removing; its value is never read.
    int token;
    NotificationCenter::defaultCenter().addObserver(&token, AppCore::kNewBytesNotification, nullptr,
                                                    [&](const Notification&) { ++posts; });
    core->updateConnectionStatus();   // Wi-Fi
    constexpr int kThreads = 8, kCalls = 2000;
    constexpr int64_t kBytes = 300000;   // 8 * 2000 * 300000 = 4.8e9: past 32 bits
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) core->updateCurrentSessionTraffic(kBytes);
        });
    // Meanwhile the main thread keeps saving, as the background entry would.
    for (int i = 0; i < 20; ++i) core->saveSets();
    for (auto& t : threads) t.join();
    // The observer refers to the local posts counter, so it must be gone before the test returns.
    // All posting threads have been joined by now, so no count is lost.
    NotificationCenter::defaultCenter().removeObserver(&token);

    // The int product is just 16000; multiplying it by the 64-bit kBytes then gives 4800000000
    // without overflow.
    const int64_t total = kThreads * kCalls * kBytes;
    EXPECT_EQ(core->traffic_wlan_current(), total);
    EXPECT_EQ(core->traffic_wlan_alltime(), total);
    EXPECT_EQ(core->traffic_e3g_current(), 0);
    EXPECT_EQ(posts.load(), kThreads * kCalls);
    // The saves made during the run may have caught partial sums, so the file is compared only
    // after a save that follows the joins.
    core->saveSets();
    EXPECT_EQ(readSets(env)["alltime_wlan"], Value(static_cast<long long>(total)));

    env.setConnection(ConnectionStatusCellular);
    // The core has to refresh its connection status before the next bytes arrive, so that these
    // 1000 count as cellular while the Wi-Fi total stays at 4800000000.
    core->updateConnectionStatus();
    core->updateCurrentSessionTraffic(1000);
    EXPECT_EQ(core->traffic_e3g_current(), 1000);
    EXPECT_EQ(core->traffic_e3g_alltime(), 1000);
    EXPECT_EQ(core->traffic_wlan_current(), total);

    core->resetTrafficCounters();
    EXPECT_EQ(core->traffic_wlan_alltime(), 0);
    EXPECT_EQ(core->traffic_e3g_alltime(), 0);
    // The all-time totals must be zero in the settings too, or the next save would bring the old
    // numbers back.
    Dict s = core->settingsSnapshot();
    EXPECT_EQ(s["alltime_e3g"], Value(0));
    EXPECT_EQ(s["alltime_wlan"], Value(0));
}

TEST(Traffic, CurrentCountersStartAtZeroEachLaunch) {
    CoreEnv env;
    auto core = env.makeCore();
    core->updateCurrentSessionTraffic(1234);
    core->saveSets();
    // The second core reads the same Documents folder, so the saved 1234 returns as the all-time
    // total while the session counter starts again from zero.
    auto second = env.makeCore();
    EXPECT_EQ(second->traffic_wlan_current(), 0);
    EXPECT_EQ(second->traffic_wlan_alltime(), 1234);
}

}  // namespace
}  // namespace kvn
