// Limits on catalogue replies against the catalogue fixture: a reply past the
// size cap (declared, endless, or inflating from gzip) fails like a dropped
// connection, and quickly, without the process growing with it; the callers'
// own failure paths then run. The recommended applications, which block the
// window, give up on a stalled server within seconds and take at most 1 MiB.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <string>

#include "core/AppCore.h"
#include "core/Connector.h"
#include "core/StorageManager.h"
#include "platform/foundation/Notifications.h"
#include "support/CatalogueFixture.h"
#include "support/MainLoop.h"

namespace kvn {
namespace {

using test::CatalogueServer;
using test::CoreEnv;
using Clock = std::chrono::steady_clock;

// Without limits an endless reply ran until the 60 s transfer limit, and a
// stalled command 7 blocked for as long; anything well under that shows the
// limit worked (a quiet machine takes well under a second, or the 5 s
// deadline of command 7).
constexpr double kPromptSeconds = 30;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The process's peak resident size so far, in bytes (VmHWM).
size_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return size_t(std::stoull(line.substr(6))) * 1024;
    return 0;
}

const size_t kCap = Connector::kMaxReplyBytes;

// Replies past the cap in each way a server can send one. The finite ones
// are well-formed JSON lists, taken as replies if the cap did not stop them.
struct Oversized {
    const char* name;
    Value spec;
};
std::vector<Oversized> oversizedReplies() {
    Dict list{{"prefix", "["}, {"body", "0,"}, {"repeat", int64_t(kCap / 2) + 1}, {"suffix", "0]"}};
    Dict declared = list, compressed = list;
    compressed["gzip"] = true;
    return {
        {"declared longer than the cap", declared},
        {"gzip inflating past the cap", compressed},
        {"endless, no length", Dict{{"prefix", "["}, {"body", "0,"}, {"endless", true}}},
    };
}

// A whole catalogue of 10,000 stations with long names, a logo and three
// variants each, in one reply: far larger than any real reply, still taken.
Value wholeCatalogueReply() {
    Array chs;
    for (int i = 0; i < 10000; ++i) {
        std::string base = "http://stream" + std::to_string(i) + ".radio-station.example.ru:8000/live_";
        chs.push_back(Dict{{"name", "Радио Утренняя Звезда — лучшие хиты " + std::to_string(i)},
                           {"id_channel", 1700000000 + i},
                           {"count", 12345},
                           {"status", 2},
                           {"logo_url", "http://logos.catalogue.example.com/big/" + std::to_string(i) + ".png"},
                           {"urls", Array{Dict{{"bitrate", 320}, {"url", base + "320.mp3"}},
                                          Dict{{"bitrate", 128}, {"url", base + "128.mp3"}},
                                          Dict{{"bitrate", 64}, {"url", base + "64.aac"}}}}});
    }
    return Dict{{"json", Dict{{"lp", 1}, {"chs", chs}}}};
}

TEST(CatalogueReplyCap, OversizedRepliesFailPromptlyInBothModesAndTheCapHolds) {
    CatalogueServer server;
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    env.makeCore();
    size_t peakBefore = peakResidentBytes();

    for (const auto& row : oversizedReplies()) {
        SCOPED_TRACE(row.name);
        server.setScript(Dict{{"default", row.spec}});
        server.reset();

        auto start = Clock::now();
        EXPECT_FALSE(Connector::performSyncJSONRequest(Dict{{"cmd", "5"}}, server.url("/")).has_value());
        EXPECT_LT(secondsSince(start), kPromptSeconds);

        start = Clock::now();
        int calls = 0;
        std::optional<Value> reply = Value(1);
        Connector::performAsyncJSONRequest(Dict{{"cmd", "5"}}, server.url("/"), [&](const std::optional<Value>& v) {
            ++calls;
            reply = v;
        });
        ASSERT_TRUE(test::runMainUntil([&] { return calls > 0; }, kPromptSeconds));
        EXPECT_LT(secondsSince(start), kPromptSeconds);
        EXPECT_FALSE(reply.has_value());

        // An endless reply stopped near the cap: what the server got out is
        // the cap plus what the socket buffers held when the client let go.
        if (row.spec.find("endless")) {
            ASSERT_TRUE(test::runMainUntil([&] {
                Array recorded = server.requestsWithCmd("5");
                return recorded.size() == 2 && recorded[0].find("sent") && recorded[1].find("sent");
            }, 20));
            for (const Value& r : server.requestsWithCmd("5")) EXPECT_LT(size_t(r.find("sent")->intValue()), 2 * kCap);
        }
    }
    // One reply at a time, each held to the cap (its buffer may briefly take
    // twice that while it grows); without the cap this was gigabytes. The
    // race checker's shadow memory multiplies what the process holds.
#if defined(__SANITIZE_THREAD__)
    constexpr size_t kMemoryFactor = 4;
#else
    constexpr size_t kMemoryFactor = 1;
#endif
    EXPECT_LT(peakResidentBytes() - peakBefore, 8 * kCap * kMemoryFactor);
    EXPECT_EQ(AppCore::networkActivityCount(), 0);

    server.setScript(Dict{{"default", wholeCatalogueReply()}});
    auto whole = Connector::performSyncJSONRequest(Dict{{"cmd", "5"}}, server.url("/"));
    ASSERT_TRUE(whole && whole->isDict());
    EXPECT_EQ(whole->find("chs")->asArray().size(), 10000u);
}

// The callers see an oversized reply exactly as a dropped connection: the
// categories load leaves the catalogue empty and still completes (the start-up
// then offers its retry), the favourites load gives the window its touches back
// and falls back on the store, the top lists stay empty.
TEST(CatalogueReplyCap, CallersTakeTheirDroppedConnectionPath) {
    std::vector<Oversized> rows = oversizedReplies();
    rows.push_back({"dropped (for comparison)", Dict{{"drop", true}}});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CatalogueServer server(Dict{{"default", row.spec}});
        ASSERT_TRUE(server.ok());
        CoreEnv env(server.url("/"));
        env.makeCore();
        env.core->loadAdditionalManagers();
        env.core->storageManager()->addFavoriteStationWithID(900);

        auto start = Clock::now();
        env.core->loadCategories(env.shell);
        ASSERT_TRUE(test::runMainUntil([&] { return env.shell->loadCompletedCalls == 1; }, kPromptSeconds));
        EXPECT_TRUE(env.core->categories().empty());
        EXPECT_FALSE(env.core->categoriesReplyArrived());

        int updates = 0;
        NotificationCenter::defaultCenter().addObserver(&updates, AppCore::kFavoritesUpdatedNotification, nullptr,
                                                        [&](const Notification&) { ++updates; });
        env.core->loadFavorites();
        EXPECT_FALSE(env.shell->touchesEnabled);
        // Command 12 fails, then command 6 for the stored id fails too.
        bool done = test::runMainUntil([&] { return updates == 1; }, 2 * kPromptSeconds);
        NotificationCenter::defaultCenter().removeObserver(&updates);
        ASSERT_TRUE(done);
        EXPECT_TRUE(env.shell->touchesEnabled);
        EXPECT_TRUE(env.core->favStations().empty());
        EXPECT_TRUE(env.core->favorites().empty());
        EXPECT_EQ(env.core->storageManager()->favoritesList().size(), 1u);   // kept for the next load

        env.core->reloadTOPStations();
        EXPECT_TRUE(env.core->topListenStations().empty());
        EXPECT_TRUE(env.core->topLoveStations().empty());
        EXPECT_LT(secondsSince(start), 3 * kPromptSeconds);
        EXPECT_EQ(server.requestsWithCmd("13").size(), 1u);
    }
}

// ---- The recommended applications: synchronous, but never for long ----------------

struct AppsCase {
    const char* name;
    Value spec;
    size_t apps;   // entries in the list afterwards
};

void PrintTo(const AppsCase& c, std::ostream* os) { *os << c.name; }

class RecommendedAppsDeadline : public testing::TestWithParam<AppsCase> {};

TEST_P(RecommendedAppsDeadline, TheCallReturnsWithinSecondsAndAFailureLeavesTheListEmpty) {
    CatalogueServer server(Dict{{"cmd", Dict{{"7", GetParam().spec}}}});
    ASSERT_TRUE(server.ok());
    CoreEnv env(server.url("/"));
    env.makeCore();
    auto start = Clock::now();
    env.core->loadReccomendedApps();
    double took = secondsSince(start);
    EXPECT_LT(took, kPromptSeconds);
    EXPECT_EQ(env.core->recommendedApps().size(), GetParam().apps);
    EXPECT_EQ(server.requestsWithCmd("7").size(), 1u);
    EXPECT_EQ(AppCore::networkActivityCount(), 0);
}

Value oneApp() { return Array{Dict{{"name", "App"}, {"id_app", 3}, {"url", "http://apps.example/3"}}}; }

INSTANTIATE_TEST_SUITE_P(
    Replies, RecommendedAppsDeadline,
    testing::Values(
        // A slow but healthy server is still heard: the deadline is a limit, not a wait.
        AppsCase{"answers after a pause", Dict{{"delay", 0.2}, {"json", oneApp()}}, 1},
        AppsCase{"never answers", Dict{{"delay", 120}, {"json", oneApp()}}, 0},
        AppsCase{"sends headers, then nothing", Dict{{"stall", 120}, {"stall_after", 10}, {"json", oneApp()}}, 0},
        // A byte a second never stalls, yet never ends within the deadline.
        AppsCase{"trickles", Dict{{"json", oneApp()}, {"chunks", Array(120, Value(1))}, {"chunk_delay", 1.0}}, 0},
        AppsCase{"endless", Dict{{"prefix", "["}, {"body", "{},"}, {"endless", true}}, 0},
        // Its cap is tighter than the general one: 2 MiB of entries is refused.
        AppsCase{"too long", Dict{{"prefix", "["}, {"body", "{},"}, {"repeat", 700000}, {"suffix", "{}]"}}, 0},
        AppsCase{"just under", Dict{{"prefix", "["}, {"body", "{},"}, {"repeat", 349000}, {"suffix", "{}]"}}, 349001}),
    [](const testing::TestParamInfo<AppsCase>& info) {
        std::string n;
        for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

}  // namespace
}  // namespace kvn
