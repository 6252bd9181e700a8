// The catalogue operations of the core against the catalogue fixture and a
// real favourites store: lookup order, favourites and their limit, the
// favourites load with lost ids and the older settings, top lists, the
// listeners refresh, recommended applications and the last station.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/AppCore.h"
#include "core/StorageManager.h"
#include "core/UserStationsManager.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Strings.h"
#include "support/CatalogueFixture.h"
#include "support/MainLoop.h"

namespace kvn {
namespace {

using test::CatalogueServer;
using test::CoreEnv;
using test::stationDict;

// GCC 12 takes the moved Value's variant for possibly uninitialized here, a
// false positive of its inlined std::variant move.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Value catsReply(std::initializer_list<const char*> names) {
    // Ids count from 1 in the order of the names: {"A", "B"} gives A id 1 and B id 2.
    Array cats;
    int id = 1;
    for (const char* n : names) cats.push_back(Dict{{"name", n}, {"id_category", id++}});
    return Dict{{"json", Dict{{"cats", cats}}}};
}
#pragma GCC diagnostic pop

// A core with managers and categories loaded from the fixture.
void startCore(CoreEnv& env) {
    // The managers are loaded here because tests use storageManager() and usmanager() right
    // afterwards. The tests also read categories() without running the main loop first.
    env.makeCore();
    env.core->loadAdditionalManagers();
    env.core->loadCategories(nullptr);
}

std::set<std::string> keys(const std::map<std::string, std::shared_ptr<FavoriteStations>>& m) {
    std::set<std::string> out;
    for (const auto& [k, v] : m) out.insert(k);
    return out;
}

// A multiset rather than a set, so that a second row for the same id shows up in a comparison.
std::multiset<int64_t> storedIDs(StorageManager& store) {
    std::multiset<int64_t> out;
    for (const auto& r : store.favoritesList()) out.insert(r->stationID);
    return out;
}

// Station 10 is both in a category and in the favourites reply, under different names, so the name
// returned tells which list stationByID consults first. Id 30 is only in the store; command 6
// supplies its name and it becomes a lost station.
TEST(CatalogueLookup, OrderAcrossLists) {
    CatalogueServer server(Dict{{"cmd", Dict{{"4", catsReply({"A", "B"})},
                                             {"12", Dict{{"json", Dict{{"chs", Array{stationDict(10, "fav 10"), stationDict(20, "fav 20")}}}}}},
                                             {"6", Dict{{"json", Dict{{"30", Dict{{"name", "lost 30"}}}}}}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    startCore(env);
    auto core = env.core;
    auto cats = core->categories();
    // Two categories come from the reply; the third is the custom category, checked below to be
    // the last.
    ASSERT_EQ(cats.size(), 3u);
    auto inCat = Station::initStation(stationDict(10, "cat 10"));
    cats[1]->addStation(inCat);
    core->storageManager()->addFavoriteStationWithID(30);
    core->loadFavorites();
    // loadFavorites finishes on the main loop, so the look-ups must wait until 30 has arrived as
    // lost.
    ASSERT_TRUE(test::runMainUntil([&] { return core->lostStations().size() == 1; }));
    auto mine = core->usmanager()->addStationWithName("Моя", Array{Dict{{"bitrate", "64"}, {"url", "http://my/1"}}});
    ASSERT_NE(mine, nullptr);

    struct {
        double id;
        std::string name;   // "" for none
    } rows[] = {{10, "cat 10"}, {20, "fav 20"}, {30, "lost 30"}, {mine->objID(), "Моя"}, {99, ""}};
    for (const auto& r : rows) {
        auto st = core->stationByID(r.id);
        // Id 99 is in no list, so the null station is compared as an empty name.
        EXPECT_EQ(st ? st->name() : "", r.name) << r.id;
    }
    // A fresh object with id 10 still finds the category, so this match goes by id. Station 20 is
    // only a favourite and has no category.
    EXPECT_EQ(core->categoryForStation(Station::initStation(stationDict(10, "copy"))), cats[1]);
    EXPECT_EQ(core->categoryForStation(core->stationByID(20)), nullptr);
    EXPECT_EQ(core->customCategory(), cats[2]);
    EXPECT_TRUE(core->blockedStation(core->stationByID(30)));
    // Identity, not id: another object with the lost id is not blocked.
    EXPECT_FALSE(core->blockedStation(Station::initStation(stationDict(30, "same id"))));
    // Its id is in the store, yet a lost station does not count as a favourite.
    EXPECT_FALSE(core->isFavorite(core->stationByID(30)));
}

// Offers 51 stations, ids 1001 to 1051, to check both sides of the limit: the 50th is accepted
// without an alert, the 51st is refused with exactly one and reaches neither the server nor the
// store.
TEST(Favourites, LimitOfFifty) {
    CatalogueServer server;
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    startCore(env);
    auto core = env.core;
    std::vector<StationRef> stations;
    for (int i = 1; i <= 51; ++i) stations.push_back(Station::initStation(stationDict(1000 + i, "S")));
    // Indexes 0 to 48 are the first 49 stations, which leaves room for exactly one more.
    for (int i = 0; i < 49; ++i) ASSERT_TRUE(core->addToFavorites(stations[i]));
    EXPECT_EQ(core->favorites().size(), 49u);
    EXPECT_TRUE(core->addToFavorites(stations[49]));   // the 50th
    EXPECT_EQ(core->favorites().size(), 50u);
    EXPECT_TRUE(env.alerts->shown.empty());
    EXPECT_FALSE(core->addToFavorites(stations[50]));  // the 51st
    EXPECT_EQ(core->favorites().size(), 50u);
    EXPECT_FALSE(core->isFavorite(stations[50]));
    ASSERT_EQ(env.alerts->shown.size(), 1u);
    EXPECT_EQ(env.alerts->shown[0].title, strings::localized("alertFavoritesHeader"));
    // The text itself may vary with the language; what matters here is that it names the limit.
    EXPECT_NE(env.alerts->shown[0].message.find("50"), std::string::npos);
    EXPECT_EQ(env.alerts->shown[0].cancelButton, std::optional<std::string>("OK"));
    // At the limit even a favourite already there meets the alert first.
    EXPECT_FALSE(core->addToFavorites(Station::initStation(stationDict(1001, "again"))));

    ASSERT_TRUE(test::runMainUntil([&] { return server.requestsWithCmd("8").size() == 50u && AppCore::networkActivityCount() == 0; }, 20));
    // The wait above ends at 50 requests, so the loop runs a little longer to let a surplus one
    // arrive before the requests are counted.
    test::spinMain(0.2);
    Array adds = server.requestsWithCmd("8");
    EXPECT_EQ(adds.size(), 50u);
    const Value& q = *adds[0].find("query");
    std::string uid = q.find("uid")->asString();
    EXPECT_EQ(uid, AppCore::deviceUID());
    EXPECT_EQ(uid.size(), 40u);
    // npos means that no character outside the set was found: the id is 40 lowercase hexadecimal
    // digits.
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The asynchronous adds may reach the server in any order: each of the
    // fifty stations exactly once.
    std::set<std::string> added;
    for (const Value& r : adds) {
        const Value* sid = r.find("query")->find("stationid");
        // Checked in this order because each test relies on the one before, and asserted because
        // the next line reads element 0.
        ASSERT_TRUE(sid && sid->isArray() && sid->asArray().size() == 1u);
        added.insert(sid->asArray()[0].asString());
    }
    std::set<std::string> expected;
    for (int i = 1; i <= 50; ++i) expected.insert(std::to_string(1000 + i));
    // Fifty requests that carry fifty different ids leave no room for a repeated one.
    EXPECT_EQ(added, expected);
    EXPECT_EQ(storedIDs(*core->storageManager()).size(), 50u);
}

// Of the five calls that change favourites, only two may reach the server: the first add and the
// second remove. Removing a station that is no favourite and adding one twice send nothing.
TEST(Favourites, AddRemoveAndRefusedSaves) {
    CatalogueServer server;
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    startCore(env);
    auto core = env.core;
    auto st = Station::initStation(stationDict(77, "S"));
    core->removeFromFavorites(st);   // not a favourite: nothing
    EXPECT_TRUE(core->addToFavorites(st));
    EXPECT_TRUE(core->addToFavorites(st));   // already there: YES, nothing more
    EXPECT_TRUE(core->isFavorite(st));
    core->removeFromFavorites(st);
    EXPECT_FALSE(core->isFavorite(st));
    EXPECT_TRUE(storedIDs(*core->storageManager()).empty());
    // The result is not asserted here; if the remove command never comes, the count below fails
    // instead.
    test::runMainUntil([&] { return server.requestsWithCmd("9").size() == 1u; }, 10);
    test::spinMain(0.2);
    EXPECT_EQ(server.requestsWithCmd("8").size(), 1u);
    EXPECT_EQ(server.requestsWithCmd("9").size(), 1u);
}

// addToFavorites still answers true when the store refuses the save. The refusal shows in
// isFavorite, which stays false, and in the absence of command 8.
TEST(Favourites, NoStoreMeansNoServerCommand) {
    CatalogueServer server;
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    // A file that is not a database: the store refuses every save.
    env.dir.write("home/Documents/.data/kvnstorage.sqlite", "this is not sqlite, keep me");
    // Started only after the bad file is in place, so that the store meets it from the beginning.
    startCore(env);
    auto st = Station::initStation(stationDict(5, "S"));
    EXPECT_TRUE(env.core->addToFavorites(st));
    EXPECT_FALSE(env.core->isFavorite(st));
    // There is no event to wait for, so the loop runs for a fixed time in which an unwanted
    // command could show up.
    test::spinMain(0.3);
    EXPECT_TRUE(server.requestsWithCmd("8").empty());
    // The file must keep its content; a missing file would read as "" and fail as well.
    EXPECT_EQ(files::readFile(env.documents() + "/.data/kvnstorage.sqlite").value_or(""), "this is not sqlite, keep me");
}

// Follows four ids through a load. 500 is in the favourites reply and becomes a favourite; 600 and
// 800 get a name from command 6 and become lost stations; 700 gets an empty answer and stays only
// in the store.
TEST(Favourites, LoadWithLostIdsAndOlderSettings) {
    // The second entry, 501, has no urls and must not become a station, which is why favStations()
    // is expected to hold one.
    Dict favReply{{"json", Dict{{"chs", Array{stationDict(500, "Five hundred"), Dict{{"name", "no urls"}, {"id_channel", 501}}}}}}};
    // Command 6 is asked for 600, 700 and 800 in this order (keys in byte order).
    Array infoReplies{Dict{{"json", Dict{{"600", Dict{{"name", "Lost six"}}}}}},
                      Dict{{"json", Array{}}},
                      Dict{{"json", Dict{{"800", Dict{{"name", "Lost eight"}}}}}}};
    CatalogueServer server(Dict{{"cmd", Dict{{"4", catsReply({"A"})}, {"12", favReply}, {"6", infoReplies}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    // Settings of an older version listing favourites 500 and 800.
    Dict sets{{"firstlaunch", 1.0e9}, {"start_option", 0}, {"alltime_e3g", 0}, {"alltime_wlan", 0}, {"e3g_allowed", true},
              {"favstations", Dict{{"500", 1}, {"800", 1}}}};
    // Written before the core exists, so that its settings already contain the old list when it
    // starts.
    env.dir.write("home/Documents/.data/sets.plist", plist::write(Value(sets)));
    startCore(env);
    auto core = env.core;
    // 800 is left out on purpose: it can reach the store only from the older settings. 500 is in
    // both places, which tests the migration for duplicates.
    for (double id : {500.0, 600.0, 700.0}) core->storageManager()->addFavoriteStationWithID(id);

    int updates = 0;
    NotificationCenter::defaultCenter().addObserver(&updates, AppCore::kFavoritesUpdatedNotification, nullptr,
                                                    [&](const Notification&) { ++updates; });
    core->loadFavorites();
    // Touches are already locked when loadFavorites returns and must be free again by the time the
    // update is announced.
    EXPECT_FALSE(env.shell->touchesEnabled);
    ASSERT_TRUE(test::runMainUntil([&] { return updates == 1; }, 20));
    EXPECT_TRUE(env.shell->touchesEnabled);

    EXPECT_EQ(keys(core->favorites()), (std::set<std::string>{"500"}));
    ASSERT_EQ(core->favStations().size(), 1u);
    EXPECT_EQ(core->stationByID(500), core->favStations()[0]);
    ASSERT_EQ(core->lostStations().size(), 2u);
    EXPECT_EQ(core->lostStations()[0]->name(), "Lost six");
    // The reply entry holds nothing but a name, so the id has to come from its key or from the
    // request.
    EXPECT_EQ(core->lostStations()[0]->objID(), 600);
    EXPECT_EQ(core->lostStations()[1]->objID(), 800);
    EXPECT_TRUE(core->blockedStation(core->stationByID(600)));
    EXPECT_EQ(core->stationByID(700), nullptr);
    // Migrated once, without a second row for the id already stored.
    EXPECT_EQ(storedIDs(*core->storageManager()), (std::multiset<int64_t>{500, 600, 700, 800}));
    // The key stays with an empty dictionary, so a later start finds nothing left to migrate.
    EXPECT_EQ(core->settingsSnapshot()["favstations"], Value(Dict{}));

    // The next load: placeholders resolve their ids, the favourites reply is appended again.
    server.setScript(Dict{{"cmd", Dict{{"12", favReply}, {"6", Dict{{"json", Array{}}}}}}});
    core->loadFavorites();
    ASSERT_TRUE(test::runMainUntil([&] { return updates == 2; }, 20));
    EXPECT_EQ(core->lostStations().size(), 2u);
    EXPECT_EQ(core->favStations().size(), 2u);
    // The map is keyed by id, so the repeated station 500 lengthens favStations() to two but adds
    // no key here.
    EXPECT_EQ(keys(core->favorites()), (std::set<std::string>{"500"}));
    EXPECT_EQ(server.requestsWithCmd("6").size(), 4u);   // 600, 700, 800, then 700 again
    // The lambda refers to the local counter, so it must leave the shared centre before the test
    // returns.
    NotificationCenter::defaultCenter().removeObserver(&updates);
}

// The favourites reply is dropped, so the ids come from the store alone. The user's own station is
// known locally and becomes a favourite; 900 is not, so command 6 names it and it becomes lost.
TEST(Favourites, FailedLoadRestoresTouchesAndUsesTheStore) {
    CatalogueServer server(Dict{{"cmd", Dict{{"4", catsReply({"A"})}, {"12", Dict{{"drop", true}}}, {"6", Dict{{"json", Dict{{"900", Dict{{"name", "N"}}}}}}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    startCore(env);
    env.core->storageManager()->addFavoriteStationWithID(900);
    auto mine = env.core->usmanager()->addStationWithName("Моя", Array{Dict{{"bitrate", "64"}, {"url", "http://my/1"}}});
    env.core->storageManager()->addFavoriteStation(*mine);
    int updates = 0;
    NotificationCenter::defaultCenter().addObserver(&updates, AppCore::kFavoritesUpdatedNotification, nullptr,
                                                    [&](const Notification&) { ++updates; });
    env.core->loadFavorites();
    ASSERT_TRUE(test::runMainUntil([&] { return updates == 1; }, 20));
    NotificationCenter::defaultCenter().removeObserver(&updates);
    EXPECT_TRUE(env.shell->touchesEnabled);
    // touchesEnabled is true both before and after a load, so it alone would not show that the
    // touches were ever locked.
    EXPECT_EQ(env.shell->touchLocks.load(), 1);
    EXPECT_TRUE(env.core->favStations().empty());
    EXPECT_EQ(keys(env.core->favorites()), (std::set<std::string>{mine->idText()}));
    EXPECT_EQ(env.core->lostStations().size(), 1u);
}

TEST(OfflineMode, SendsNeitherFavouritesNorApplications) {
    CatalogueServer server(Dict{{"cmd", Dict{{"7", Dict{{"json", Array{Dict{{"name", "App"}, {"id_app", 3}, {"price", 0.99}}, "junk"}}}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    // startCore is not used because it also loads the categories, and that request would spoil the
    // check for an empty log.
    env.makeCore();
    env.core->loadAdditionalManagers();
    env.core->setMode(CoreModeOffline);
    env.core->loadFavorites();
    env.core->loadReccomendedApps();
    test::spinMain(0.3);
    EXPECT_TRUE(server.requests().empty());
    // Offline, no reply would ever arrive to end a lock, so loadFavorites must not leave touches
    // disabled.
    EXPECT_TRUE(env.shell->touchesEnabled);

    env.core->setMode(CoreModeOnline);
    env.core->loadReccomendedApps();
    // The reply has two entries, but "junk" is not a dictionary and gives no application. The list
    // is read without running the main loop, so it must be complete when the call returns.
    ASSERT_EQ(env.core->recommendedApps().size(), 1u);
    // The price is sent as a number and kept as text.
    EXPECT_EQ(env.core->recommendedApps()[0]->price(), std::optional<std::string>("0.99"));
}

// Station 2 is in both lists, but chs_fav gives only its id and a count. It must therefore be the
// object already built from chs_listen, now with 5 lovers beside its 20 listeners.
TEST(TopLists, ShareStationObjects) {
    Dict top{{"json", Dict{{"chs_listen", Array{stationDict(1, "One", 10), stationDict(2, "Two", 20), Dict{{"id_channel", 5}}}},
                           {"chs_fav", Array{Dict{{"id_channel", 2}, {"count", 5}}, stationDict(3, "Three", 7),
                                             Dict{{"id_channel", 99}, {"count", 1}}}}}}};
    CatalogueServer server(Dict{{"cmd", Dict{{"13", Array{top, Dict{{"drop", true}}}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    env.makeCore();
    auto core = env.core;
    core->reloadTOPStations();
    // Id 5 has nothing but its id, and 99 in the other list refers to no known station. Both are
    // dropped, so each list of three gives two.
    ASSERT_EQ(core->topListenStations().size(), 2u);
    ASSERT_EQ(core->topLoveStations().size(), 2u);
    EXPECT_EQ(core->topLoveStations()[0], core->topListenStations()[1]);
    EXPECT_EQ(core->topLoveStations()[0]->listenersCount(), 20);
    EXPECT_EQ(core->topLoveStations()[0]->loversCount(), 5);
    EXPECT_EQ(core->topLoveStations()[1]->name(), "Three");
    // The last argument of stationDict counts as listeners in chs_listen, as for station 2, but as
    // lovers in chs_fav, hence 7 here.
    EXPECT_EQ(core->topLoveStations()[1]->loversCount(), 7);
    core->reloadTOPStations();   // no reply: both lists empty
    EXPECT_TRUE(core->topListenStations().empty());
    EXPECT_TRUE(core->topLoveStations().empty());
}

// Checks both sides of the interval: nothing is sent at 299 seconds, one request at 300. That
// request covers the stations of all categories but the first.
TEST(ListenersRefresh, FiresOnceAfter300SecondsAndSkipsTheFirstCategory) {
    // Declared first so that it is in place before the core starts its timer; being destroyed
    // last, it also outlives the core.
    test::ManualMainClock clock;
    CatalogueServer server(Dict{{"cmd", Dict{{"4", catsReply({"First", "Second"})},
                                             {"2", Dict{{"json", Dict{{"2", 55}, {"999", 3}, {"3", "17"}}}}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    startCore(env);
    auto core = env.core;
    auto cats = core->categories();
    ASSERT_EQ(cats.size(), 3u);
    auto s1 = Station::initStation(stationDict(1, "in first", 1));
    auto s2 = Station::initStation(stationDict(2, "in second", 2));
    cats[0]->addStation(s1);
    cats[1]->addStation(s2);
    auto mine = core->usmanager()->addStationWithName("Моя", Array{Dict{{"bitrate", "64"}, {"url", "http://my/1"}}});
    auto s3 = Station::initStation(stationDict(3, "also second", 0));
    cats[1]->addStation(s3);

    core->startListenersUpdater();
    clock.advance(299);
    // Gives a request sent too early the time to reach the server before the check.
    test::spinMain(0.1);
    EXPECT_TRUE(server.requestsWithCmd("2").empty());
    clock.advance(1);
    ASSERT_TRUE(test::runMainUntil([&] { return s2->listenersCount() == 55; }, 10));
    // The reply holds 55 as a number and "17" as text, and both must be read. Its id 999 belongs
    // to no station here and must do no harm.
    EXPECT_EQ(s3->listenersCount(), 17);
    // Station 1 is in the first category, so it is not asked for and keeps its count.
    EXPECT_EQ(s1->listenersCount(), 1);
    EXPECT_FALSE(core->listenersUpdaterRunning());
    Array sent = server.requestsWithCmd("2");
    ASSERT_EQ(sent.size(), 1u);
    std::set<std::string> ids;
    for (const Value& v : sent[0].find("query")->find("channels")->asArray()) ids.insert(v.asString());
    // The user's own station is asked for too, although the reply has no count for it. A set is
    // compared because the order of the ids does not matter.
    EXPECT_EQ(ids, (std::set<std::string>{"2", "3", mine->idText()}));

    // Three more intervals of 300 seconds pass, so a repeating timer would show up here.
    clock.advance(900);
    test::spinMain(0.2);
    EXPECT_EQ(server.requestsWithCmd("2").size(), 1u);   // a second refresh needs a new start
}

// A station with id 0 really is in the category, so a null result after storing 0 shows that 0 is
// read as "none" and not merely as an id that was not found.
TEST(LastStation, ZeroMeansNone) {
    CatalogueServer server(Dict{{"cmd", Dict{{"4", catsReply({"A"})}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    startCore(env);
    auto core = env.core;
    auto cats = core->categories();
    auto zero = Station::initStation(stationDict(0, "id zero"));
    auto two = Station::initStation(Dict{{"name", "two"}, {"id_channel", 2},
                                         {"urls", Array{Dict{{"bitrate", 64}, {"url", "http://a/lo"}}, Dict{{"bitrate", 128}, {"url", "http://a/hi"}}}}});
    cats[0]->addStation(zero);
    cats[0]->addStation(two);
    EXPECT_EQ(core->lastStation(), nullptr);   // no entry
    core->storeAsLastStation(0);
    EXPECT_EQ(core->lastStation(), nullptr);
    core->storeAsLastStation(2);
    // Compares the objects: the stored id must lead back to the station in the category, not to a
    // copy.
    EXPECT_EQ(core->lastStation(), two);

    // Leaving stores the listening screen's station and the bitrate choices.
    two->setCurrentBitrate(1);
    env.screen->st = two;
    core->saveAndLeaveLastStation();
    // Read from disk, not from the core, to show that leaving has already written the settings.
    auto file = plist::readFile(env.documents() + "/.data/sets.plist");
    ASSERT_TRUE(file && file->isDict());
    EXPECT_EQ(*file->find("lastStation"), Value(2));
    // Keys are station ids and values are bitrate indexes: station 2 was set to index 1 above, and
    // station 0 is saved with 0.
    EXPECT_EQ(*file->find("bitrateSettings"), Value(Dict{{"0", 0}, {"2", 1}}));
    // Leaving with no station on the screen must clear the entry, not keep the 2 saved before.
    env.screen->st = nullptr;
    core->saveAndLeaveLastStation();
    EXPECT_EQ(core->lastStation(), nullptr);
}

}  // namespace
}  // namespace kvn
