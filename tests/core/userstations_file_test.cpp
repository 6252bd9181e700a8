// The user-stations file: what is read, what is rewritten and when, and that
// no change ever loses a station or a foreign root key.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/Category.h"
#include "core/Station.h"
#include "core/UserStationsManager.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/PropertyList.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace kvn;

namespace {

// Bitrates and ids are strings here, as in the saved file. The tests compare whole records, so a
// number in their place would not match.
Value variant(const std::string& bitrate, const std::string& url) {
    return Value(Dict{{"bitrate", bitrate}, {"url", url}});
}

Value record(const std::string& id, const std::string& name, Array urls) {
    return Value(Dict{{"id_channel", id}, {"name", name}, {"urls", std::move(urls)}});
}

// A set ignores order and merges equal names, so tests that care about the number of stations
// check the size as well.
std::set<std::string> names(const std::vector<StationRef>& list) {
    std::set<std::string> out;
    for (const auto& s : list) out.insert(s->name());
    return out;
}

// Each test works on one file in its own temporary directory and reads it back from disk, so the
// checks cover what was saved and not only what the manager holds in memory.
class UserStationsFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = tmp_.file("userstations.plist");
        category_ = Category::initCustoms();
        // Null as the object means posts from all senders are heard. The sender's address is
        // recorded so that a test can compare it with the manager.
        NotificationCenter::defaultCenter().addObserver(this, "customStationsEdited", nullptr,
                                                        [this](const Notification& n) { posts_.push_back(n.object); });
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }

    // The posts are cleared before the manager is built, so that anything posted during loading is
    // counted. The clock stands still, which makes new ids predictable: 1765000000.4 gives
    // 1765000000.
    std::unique_ptr<UserStationsManager> open(double now = 1765000000.4) {
        posts_.clear();
        return std::make_unique<UserStationsManager>(path_, [this] { return category_; }, [now] { return now; });
    }
    // Reads the file anew on each call. A missing file and one whose root is not a dictionary both
    // come back as an empty dictionary.
    Dict root() {
        auto v = plist::readFile(path_);
        return v && v->isDict() ? v->asDict() : Dict{};
    }
    Dict stationsOnDisk() {
        Dict r = root();
        return r.count("customstations") ? r["customstations"].asDict() : Dict{};
    }
    // The marker keeps a missing file apart from an existing but empty one.
    std::string bytes() { return files::readFile(path_).value_or("<missing>"); }

    test::TempDir tmp_;
    std::string path_;
    CategoryRef category_;
    // Addresses for comparison only; they are not dereferenced.
    std::vector<const void*> posts_;
};

TEST_F(UserStationsFile, NoFileMeansNoWriteUntilTheFirstAdd) {
    auto m = open();
    EXPECT_TRUE(m->stationsArray().empty());
    EXPECT_FALSE(files::exists(path_));
    EXPECT_TRUE(posts_.empty());

    // An add whose record makes no station changes nothing.
    EXPECT_EQ(m->addStationWithName("Empty", Array{}), nullptr);
    // A variant without an address does not count, so this is refused just like the empty list
    // above, before anything is written or posted.
    EXPECT_EQ(m->addStationWithName("No url", Array{Value(Dict{{"bitrate", "128"}})}), nullptr);
    EXPECT_FALSE(files::exists(path_));
    EXPECT_TRUE(posts_.empty());

    StationRef s = m->addStationWithName("Jazz", Array{variant("128", "http://radio.example/jazz")});
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->custom());
    EXPECT_EQ(formatID(s->objID()), "1765000000");
    // One post for the one successful add, sent by the manager itself.
    EXPECT_EQ(posts_, std::vector<const void*>{m.get()});
    EXPECT_EQ(category_->stations(), std::vector<StationRef>{s});
    Dict disk = stationsOnDisk();
    ASSERT_EQ(disk.size(), 1u);
    // Compares the whole record, so an extra or missing key fails as well.
    EXPECT_EQ(disk["1765000000"], record("1765000000", "Jazz", Array{variant("128", "http://radio.example/jazz")}));
}

TEST_F(UserStationsFile, BadRecordsAreDroppedWithOneRewrite) {
    // Three of the four records are unusable, each in its own way: a variant without an address,
    // no variants at all, and a value that is no dictionary. The load has to leave only the first
    // in the file.
    Dict stations = {
        {"1700000001", record("1700000001", "Good", Array{variant("64", "http://a.example/s")})},
        {"1700000002", record("1700000002", "No url", Array{Value(Dict{{"bitrate", "64"}})})},
        {"1700000003", record("1700000003", "No variants", Array{})},
        {"1700000004", Value("not a record")},
    };
    ASSERT_TRUE(plist::writeFile(path_, Value(Dict{{"customstations", stations}, {"version", 7}})));
    auto m = open();
    EXPECT_EQ(names(m->stationsArray()), (std::set<std::string>{"Good"}));
    EXPECT_TRUE(posts_.empty()) << "loading posts nothing";
    Dict disk = stationsOnDisk();
    EXPECT_EQ(disk.size(), 1u);
    EXPECT_TRUE(disk.count("1700000001"));
    EXPECT_EQ(root()["version"], Value(7));

    // A file of good records only is not rewritten at start.
    std::string before = bytes();
    // A rewrite with the same content would leave the bytes equal, so the time is what reveals it.
    // It is moved back an hour so that even an immediate rewrite shows, and read back because the
    // file system may round it.
    fs::last_write_time(path_, fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto stamp = fs::last_write_time(path_);
    auto again = open();
    EXPECT_EQ(again->stationsArray().size(), 1u);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(fs::last_write_time(path_), stamp);
}

TEST_F(UserStationsFile, RecordsStoredUnderAnotherKeyMoveUnderTheirId) {
    // The first key differs from the id inside its record, the second matches.
    Dict stations = {
        {"custom-1", record("1700000010", "Moved", Array{variant("32", "http://a.example/m")})},
        {"1700000011", record("1700000011", "Stays", Array{variant("32", "http://a.example/s")})},
    };
    ASSERT_TRUE(plist::writeFile(path_, Value(Dict{{"customstations", stations}})));
    auto m = open();
    ASSERT_EQ(m->stationsArray().size(), 2u);
    Dict disk = stationsOnDisk();
    // Two and not three: the record was moved, and no copy stays under custom-1. A leftover copy
    // would bring the station back at the next load, even after a delete by id.
    EXPECT_EQ(disk.size(), 2u);
    EXPECT_TRUE(disk.count("1700000010"));
    EXPECT_TRUE(disk.count("1700000011"));
    // So that deleting by the station's id really removes it.
    m->deleteStationWithID("1700000010");
    EXPECT_EQ(names(open()->stationsArray()), (std::set<std::string>{"Stays"}));
}

TEST_F(UserStationsFile, OtherRootKeysSurviveEveryRewrite) {
    // One value of each kind, so that a change of type during a rewrite shows as well. The big
    // number is 1099511627776, which does not fit in 32 bits.
    Dict other = {
        {"version", 3},
        {"big", int64_t(1) << 40},
        {"negative", -12},
        {"flag", true},
        {"ratio", 0.25},
        {"when", Date{1700000000}},
        {"blob", Data{0, 1, 2, 255}},
        {"nested", Dict{{"list", Array{1, "two", Dict{}}}}},
    };
    Dict rootIn = other;
    rootIn["customstations"] = Dict{{"1700000001", record("1700000001", "One", Array{variant("64", "http://a/1")})}};
    ASSERT_TRUE(plist::writeFile(path_, Value(rootIn)));

    auto m = open();
    // Works on a fresh copy of the root after each kind of write, so the step that lost or changed
    // a key is named in the failure.
    auto checkOthers = [&](const char* step) {
        Dict r = root();
        for (const auto& [k, v] : other) EXPECT_EQ(r[k], v) << step << ": " << k;
    };
    StationRef added = m->addStationWithName("Two", Array{variant("128", "http://a/2")});
    ASSERT_NE(added, nullptr);
    checkOthers("add");
    // Renaming changes only the object in memory; the edit call below is what stores it.
    added->setName("Two renamed");
    m->editStationWithID(formatID(added->objID()));
    checkOthers("edit");
    m->deleteStationWithID("1700000001");
    checkOthers("delete");
    EXPECT_EQ(names(open()->stationsArray()), (std::set<std::string>{"Two renamed"}));
}

TEST_F(UserStationsFile, MarkupAndCyrillicSurviveSaveAndReload) {
    // The name holds the characters XML has to escape, a CDATA end mark and two-byte letters. The
    // address has ampersands and a percent escape, which must come back as written and not
    // decoded.
    const std::string name = "<Радио «Маяк»> & \"Друзья\" 'ёЁ' </string>]]>";
    const std::string url = "http://a.example/stream?x=1&y=2&name=%D0%9C";
    {
        auto m = open();
        ASSERT_NE(m->addStationWithName(name, Array{variant("96", url)}), nullptr);
    }
    auto m = open();
    ASSERT_EQ(m->stationsArray().size(), 1u);
    EXPECT_EQ(m->stationsArray()[0]->name(), name);
    EXPECT_EQ(m->stationsArray()[0]->bitrates()[0]->bitrateURL(), url);
}

TEST_F(UserStationsFile, AddsWithinOneSecondKeepEveryStation) {
    // The clock does not move between the adds, so the ids have to step past those in use: A gets
    // 1765000000, B the next number and C the one after. With equal ids, each add would replace
    // the record before it.
    auto m = open(1765000000.4);
    std::vector<std::string> ids;
    for (const char* n : {"A", "B", "C"}) {
        StationRef s = m->addStationWithName(n, Array{variant("64", std::string("http://a/") + n)});
        ASSERT_NE(s, nullptr);
        ids.push_back(formatID(s->objID()));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1765000000", "1765000001", "1765000002"}));
    Dict disk = stationsOnDisk();
    EXPECT_EQ(disk.size(), 3u);
    // The id inside the record has to follow the raised number too, not just the key.
    for (const auto& id : ids) EXPECT_EQ(disk[id].find("id_channel")->asString(), id);
    EXPECT_EQ(names(open(1765000000.4)->stationsArray()), (std::set<std::string>{"A", "B", "C"}));
}

TEST_F(UserStationsFile, EditAndDelete) {
    Dict stations = {
        {"1700000001", record("1700000001", "Three", Array{variant("32", "http://a/1"), variant("64", "http://a/2"),
                                                           variant("128", "http://a/3")})},
        {"1700000002", record("1700000002", "Other", Array{variant("64", "http://b/1")})},
    };
    ASSERT_TRUE(plist::writeFile(path_, Value(Dict{{"customstations", stations}})));
    auto m = open();
    // The category is filled by hand, so that the delete further down has something to remove from
    // it.
    for (const auto& s : m->stationsArray()) category_->addStation(s);
    ASSERT_EQ(m->stationsArray().size(), 2u);

    // Edit stores the current state with only the first two variants.
    m->editStationWithID("1700000001");
    EXPECT_EQ(posts_.size(), 1u);
    // The 128 variant is dropped from the file: three were loaded, and the first two are written
    // back.
    Value edited = stationsOnDisk()["1700000001"];
    EXPECT_EQ(edited.find("urls")->asArray().size(), 2u);
    EXPECT_EQ(edited.find("name")->asString(), "Three");

    // An id no user station has: nothing happens.
    std::string before = bytes();
    m->editStationWithID("1234");
    EXPECT_EQ(posts_.size(), 1u);
    EXPECT_EQ(bytes(), before);

    // Delete takes the station out of the file, the list and the category.
    m->deleteStationWithID("1700000001");
    // The second post comes from the delete; the edit with the unknown id in between added none.
    EXPECT_EQ(posts_.size(), 2u);
    EXPECT_EQ(names(m->stationsArray()), (std::set<std::string>{"Other"}));
    EXPECT_EQ(names(category_->stations()), (std::set<std::string>{"Other"}));
    EXPECT_EQ(stationsOnDisk().size(), 1u);

    // Deleting an unknown id still posts and rewrites.
    fs::remove(path_);
    // The file was removed just before, so finding it again with one station proves that the whole
    // list was written.
    m->deleteStationWithID("999");
    EXPECT_EQ(posts_.size(), 3u);
    EXPECT_EQ(stationsOnDisk().size(), 1u);
}

TEST_F(UserStationsFile, UnreadableFileIsKeptAsideBeforeAWrite) {
    // Three kinds of damage: XML that breaks off, a valid list where a dictionary belongs, and a
    // valid root whose stations have the wrong type.
    struct Case { const char* what; std::string content; };
    const Case cases[] = {
        {"garbage", "<?xml version=\"1.0\"?><plist><dict><key>customstations</key><dict><key>17"},
        {"array root", plist::write(Value(Array{1, 2}))},
        {"stations not a dictionary", plist::write(Value(Dict{{"customstations", Array{"x"}}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the directory, so that a copy kept from the previous case does not push this one
        // to a numbered name.
        for (const auto& e : fs::directory_iterator(tmp_.path())) fs::remove_all(e.path());
        ASSERT_TRUE(files::writeFileAtomically(path_, c.content));
        auto m = open();
        EXPECT_TRUE(m->stationsArray().empty());
        EXPECT_EQ(bytes(), c.content) << "reading never rewrites an unreadable file";
        // The first write is what moves the old content aside: the damaged bytes end up unchanged
        // in the .unreadable copy, and the new file holds only the new station.
        ASSERT_NE(m->addStationWithName("New", Array{variant("64", "http://a/n")}), nullptr);
        EXPECT_EQ(files::readFile(path_ + ".unreadable").value_or(""), c.content);
        EXPECT_EQ(stationsOnDisk().size(), 1u);
    }

    // A file that turns unreadable while the program runs: kept aside too, and
    // an earlier copy kept aside is not overwritten.
    auto m = open();
    // Continues with the files of the last case: one stored station, and an .unreadable copy that
    // already takes the first name.
    ASSERT_EQ(m->stationsArray().size(), 1u);
    // The damage happens after the manager has loaded, so it can be discovered only at the next
    // write.
    ASSERT_TRUE(files::writeFileAtomically(path_, "damaged"));
    ASSERT_NE(m->addStationWithName("Second", Array{variant("64", "http://a/s")}), nullptr);
    EXPECT_EQ(files::readFile(path_ + ".unreadable-1").value_or(""), "damaged");
    EXPECT_TRUE(files::exists(path_ + ".unreadable"));
    // New is no longer readable from the damaged file, so it must have been written again from the
    // manager's memory along with Second.
    EXPECT_EQ(names(open()->stationsArray()), (std::set<std::string>{"New", "Second"}));
}

}  // namespace
