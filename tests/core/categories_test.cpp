// The categories load (command 4) against the catalogue fixture: feature
// flags, the update notice, the user-stations category, failures, and the
// one-step publishing of the new catalogue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/AppCore.h"
#include "core/UserStationsManager.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/PropertyList.h"
#include "support/CatalogueFixture.h"
#include "support/MainLoop.h"

namespace kvn {
namespace {

using test::CatalogueServer;
using test::CoreEnv;

// The recording key is left out instead of sent as false, so the rows that expect it off also
// cover an absent key. webManagement is false in each reply built here, so the row loop can check
// it without a column of its own.
Value features(bool recording, bool customStations) {
    Dict f{{"skins", true}, {"webManagement", false}, {"WMAsupport", true}, {"backgroundMode", true}, {"customStations", customStations}};
    if (recording) f["recording"] = true;   // a missing flag reads as off
    return f;
}

// What the core must show after one load. Flags and the update notice carry over from load to
// load, so a row depends on the rows before it as well as on its own reply.
struct Expect {
    std::vector<std::string> names;   // "*" marks the user-stations category
    bool recording;
    bool customStations;
    UpdateType update;
};

// Runs one load on a thread of its own, as the start-up does, and waits for
// loadCompleted on the main loop.
void loadOnce(CoreEnv& env) {
    // The counter is read before the thread starts, so the wait is for one more completion than
    // before and the helper can be called again on the same environment.
    int before = env.shell->loadCompletedCalls;
    std::thread loader([&] { env.core->loadCategories(env.shell); });
    ASSERT_TRUE(test::runMainUntil([&] { return env.shell->loadCompletedCalls == before + 1; }, 20));
    loader.join();
}

TEST(CategoriesLoad, RepliesInSequence) {
    // Covers mixed input: the bare string "junk" must be skipped without losing the entry after
    // it, and the second id comes as text.
    Dict cats1{{"json", Dict{{"features-list", features(false, true)},
                             {"update", Dict{{"code", 2}, {"url", "http://update.example/app"}}},
                             {"cats", Array{Dict{{"name", "Поп"}, {"id_category", 3}}, "junk",
                                            Dict{{"name", "Рок"}, {"id_category", "7"}}}}}}};
    // A null "update" and an absent "features-list" both mean no news, so the values from the
    // first load must survive.
    Dict noFeatures{{"json", Dict{{"update", Value()}, {"cats", Array{Dict{{"name", "Джаз"}, {"id_category", 9}}}}}}};
    // The "cats" key is missing here, while customsOff below sends it as an empty array. The flags
    // of such a reply still take effect.
    Dict noCats{{"json", Dict{{"features-list", features(true, true)}}}};
    Dict customsOff{{"json", Dict{{"features-list", features(true, false)}, {"cats", Array{}}}}};
    Dict dropped{{"drop", true}};
    Dict empty{{"json", Dict{}}};
    Dict customsOnAgain{{"json", Dict{{"features-list", features(true, true)}, {"cats", Array{}}}}};
    // Replies are handed out in array order, one per load, so this order must match the rows
    // below.
    CatalogueServer server(Dict{{"cmd", Dict{{"4", Array{cats1, noFeatures, noCats, customsOff, dropped, empty, customsOnAgain}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    // One user station on disk for the user-stations category.
    Dict record{{"id_channel", "1700000000"}, {"name", "Моя"}, {"urls", Array{Dict{{"bitrate", "128"}, {"url", "http://my/s"}}}}};
    Dict stations;
    stations["1700000000"] = record;
    Dict root;
    root["customstations"] = stations;
    // The file has to be on disk before loadAdditionalManagers runs, or the manager would start
    // with no station and the user-stations category would have nothing to show.
    env.dir.write("home/Documents/userstations.plist", plist::write(Value(root)));
    env.makeCore();
    env.core->loadAdditionalManagers();
    ASSERT_EQ(env.core->usmanager()->stationsArray().size(), 1u);

    // Atomic, so that the observer may run on another thread than the one that reads the count.
    std::atomic<int> posts{0};
    // Only the address is used, as the observer's identity for adding and removing it; the value
    // is never read.
    int token;
    NotificationCenter::defaultCenter().addObserver(&token, AppCore::kCategoriesUpdatedNotification, nullptr,
                                                    [&](const Notification&) { ++posts; });
    Expect rows[] = {
        {{"Поп", "Рок", "*"}, false, true, UpdateTypeCritical},
        {{"Джаз", "*"}, false, true, UpdateTypeCritical},   // flags and update kept
        {{"*"}, true, true, UpdateTypeCritical},             // no "cats": only the user stations
        {{}, true, false, UpdateTypeCritical},
        {{}, true, false, UpdateTypeCritical},               // failed: empty, flags kept
        {{}, true, false, UpdateTypeCritical},               // empty reply: as failed
        {{"*"}, true, true, UpdateTypeCritical},
    };
    int n = 0;
    for (const auto& e : rows) {
        ++n;
        loadOnce(env);
        // One notification per load, failed loads included, and already posted when loadCompleted
        // has been seen.
        EXPECT_EQ(posts.load(), n);
        auto cats = env.core->categories();
        ASSERT_EQ(cats.size(), e.names.size()) << "load " << n;
        for (size_t i = 0; i < cats.size(); ++i) {
            if (e.names[i] == "*") {
                EXPECT_TRUE(cats[i]->custom());
                // The user-stations category comes after the server's own categories.
                EXPECT_EQ(i, cats.size() - 1);
                ASSERT_EQ(cats[i]->stations().size(), 1u);
                EXPECT_EQ(cats[i]->stations()[0], env.core->usmanager()->stationsArray()[0]);
                EXPECT_EQ(env.core->customCategory(), cats[i]);
            } else {
                EXPECT_EQ(cats[i]->name(), e.names[i]) << "load " << n;
            }
        }
        // The page lists must be rebuilt with the catalogue, one entry per category. After the
        // first load that is three entries, 1,1,1 here and 0,0,0 below; after a failed load both
        // lists are empty.
        EXPECT_EQ(env.core->stationPages(), std::vector<int>(cats.size(), 1)) << "load " << n;
        EXPECT_EQ(env.core->lastPages(), std::vector<int>(cats.size(), 0)) << "load " << n;
        AvailableFeatures f = env.core->features();
        EXPECT_EQ(f.recording, e.recording) << "load " << n;
        EXPECT_EQ(f.customStations, e.customStations) << "load " << n;
        EXPECT_FALSE(f.webManagement);
        EXPECT_EQ(env.core->updateType(), e.update) << "load " << n;
        // Checked only on the first reply: the text id "7" reads as the number 7, and the raw list
        // holds 2 entries although there are 3 categories, since neither "junk" nor the
        // user-stations category counts there.
        if (n == 1) {
            EXPECT_EQ(env.core->updateURL(), std::optional<std::string>("http://update.example/app"));
            EXPECT_EQ(cats[1]->catID(), 7);
            EXPECT_EQ(env.core->rawCats().size(), 2u);
        }
    }
    // The observer captures a local by reference, so it has to go before this test returns.
    NotificationCenter::defaultCenter().removeObserver(&token);
    EXPECT_EQ(AppCore::networkActivityCount(), 0);
}

// The list screens refuse taps until a category reply has arrived; a reply
// with an empty "cats" counts, a failed or empty one does not, and a later
// failure does not take it back.
TEST(CategoriesLoad, RecordsWhetherACategoryReplyHasArrived) {
    Dict dropped{{"drop", true}};
    Dict empty{{"json", Dict{}}};
    // Despite the name, this reply does have a "cats" key; the array is merely empty, which is
    // what makes it count as a category reply.
    Dict noCats{{"json", Dict{{"features-list", features(true, true)}, {"cats", Array{}}}}};
    CatalogueServer server(Dict{{"cmd", Dict{{"4", Array{dropped, empty, noCats, dropped}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    env.makeCore();
    // Nothing has been loaded yet, so the flag must start as false.
    EXPECT_FALSE(env.core->categoriesReplyArrived());
    struct Row {
        const char* reply;
        bool arrived;
        size_t categories;   // the user-stations category only, once arrived
    } rows[] = {{"dropped", false, 0}, {"empty", false, 0}, {"empty cats", true, 1}, {"dropped again", true, 0}};
    for (const Row& r : rows) {
        loadOnce(env);
        EXPECT_EQ(env.core->categoriesReplyArrived(), r.arrived) << r.reply;
        EXPECT_EQ(env.core->categories().size(), r.categories) << r.reply;
        // The user-stations category is not part of the raw list, so this holds even for the row
        // with one category.
        EXPECT_TRUE(env.core->rawCats().empty()) << r.reply;
    }
}

// The old catalogue has 3 entries and the new one 2, so a reader can tell from the size alone
// which of them it got. Any other size would be a half-built state.
TEST(CategoriesLoad, ReadersSeeTheOldCatalogueUntilTheNewOneIsComplete) {
    Dict first{{"json", Dict{{"cats", Array{Dict{{"name", "A"}, {"id_category", 1}}, Dict{{"name", "B"}, {"id_category", 2}}}}}}};
    // The delay keeps the second load under way while the loop below polls, so that the old
    // catalogue is read many times during the load.
    Dict slow{{"delay", 0.5}, {"json", Dict{{"cats", Array{Dict{{"name", "C"}, {"id_category", 3}}}}}}};
    CatalogueServer server(Dict{{"cmd", Dict{{"4", Array{first, slow}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    env.makeCore();
    // Without a shell there is no loadCompleted to wait for; the call returns once the catalogue
    // is in place, so it can be read on the next line.
    env.core->loadCategories(nullptr);
    ASSERT_EQ(env.core->categories().size(), 3u);   // A, B and the user stations

    std::atomic<bool> done{false};
    std::thread loader([&] {
        env.core->loadCategories(nullptr);
        done = true;
    });
    size_t seenOther = 0;
    while (!done) {
        auto cats = env.core->categories();
        // For example, 0 would mean the old list was cleared too early, and 1 that the new one was
        // published before the user stations were added.
        if (cats.size() != 3 && cats.size() != 2) ++seenOther;
        // The first name must fit the size, which rules out new entries mixed into the old list.
        if (cats.size() == 3) { EXPECT_EQ(cats[0]->name(), "A"); }
        if (cats.size() == 2) { EXPECT_EQ(cats[0]->name(), "C"); }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    loader.join();
    EXPECT_EQ(seenOther, 0u);
    EXPECT_EQ(env.core->categories()[0]->name(), "C");
}

TEST(CategoriesLoad, RefusedByTheCellularRule) {
    // The server has a category ready, so an empty catalogue below can only come from the refusal
    // and not from an empty reply.
    CatalogueServer server(Dict{{"cmd", Dict{{"4", Dict{{"json", Dict{{"cats", Array{Dict{{"name", "A"}}}}}}}}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    env.makeCore();
    env.core->setE3GAllowed(false);
    env.setConnection(ConnectionStatusCellular);
    std::thread loader([&] { env.core->loadCategories(env.shell); });
    // A refused load must still report completion, or the caller would wait for ever.
    ASSERT_TRUE(test::runMainUntil([&] { return env.shell->loadCompletedCalls == 1; }, 20));
    loader.join();
    EXPECT_TRUE(env.core->categories().empty());
    EXPECT_EQ(env.alerts->shown.size(), 1u);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kvn
