// Pages are read from the snapshot the main loop publishes: a reader never
// waits for the main loop, and a change made on the main loop is what the
// very next request sees (a deleted recording is gone at once).
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/WebFixture.h"
#include "web/WebText.h"

using namespace kvn;
using namespace kvn::test;
namespace fs = std::filesystem;

namespace {
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }
}  // namespace

TEST(WebSnapshot, ReadsAreAnsweredWhileTheMainLoopIsBusy) {
    WebFixture f;
    f.addRecordingFile("01.01.2026 10:00 - One.mp3");
    f.startServer();
    f.usm->addStationWithName("Mine", Array{Value(Dict{{"bitrate", Value("128")}, {"url", Value("http://a.example/s")}})});
    int port = f.port();

    // The main loop is held by a long task (this thread does not run it)
    // while 50 readers ask at once, each from an address of its own (one
    // address may have only a few requests in progress).
    const std::vector<std::string> targets = {"/", "/records", "/Documents/01.01.2026%2010%3A00%20-%20One.mp3"};
    std::vector<std::thread> clients;
    std::vector<int> statuses(50);
    std::vector<double> seconds(50);
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back([&, i] {
            auto t0 = std::chrono::steady_clock::now();
            statuses[size_t(i)] =
                rawHttp(port, get(targets[size_t(i) % targets.size()]), (127u << 24) | (2u << 16) | uint32_t(i + 1)).status;
            seconds[size_t(i)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
    }
    for (auto& t : clients) t.join();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(statuses[size_t(i)], 200) << targets[size_t(i) % targets.size()];
        EXPECT_LT(seconds[size_t(i)], 2.0);
    }
}

TEST(WebSnapshot, ChangesOnTheMainLoopAreSeenByTheNextRequest) {
    WebFixture f;
    f.addRecordingFile("01.01.2026 10:00 - First.mp3");
    f.addRecordingFile("01.01.2026 10:01 - Second.mp3");
    f.startServer();
    int port = f.port();
    ASSERT_EQ(f.rm->recordingsList().size(), 2u);
    std::string gone = fs::path(f.rm->recordingsList()[0]->filePath).filename();
    std::string kept = fs::path(f.rm->recordingsList()[1]->filePath).filename();
    ASSERT_EQ(rawHttp(port, get("/Documents/" + web::encodePathSegments(gone))).status, 200);

    // Changes made on the main loop (this thread) by the managers themselves,
    // with no main-loop turn before the requests.
    f.rm->deleteRecordWithID(0);
    f.usm->addStationWithName("Added on the device",
                              Array{Value(Dict{{"bitrate", Value("64")}, {"url", Value("http://b.example/s")}})});

    EXPECT_EQ(rawHttp(port, get("/Documents/" + web::encodePathSegments(gone))).status, 404);
    EXPECT_EQ(rawHttp(port, get("/Documents/" + web::encodePathSegments(kept))).status, 200);
    auto records = rawHttp(port, get("/records"));
    EXPECT_EQ(records.body.find(fs::path(gone).stem().string().substr(19)), std::string::npos);
    EXPECT_NE(records.body.find(fs::path(kept).stem().string().substr(19)), std::string::npos);
    auto stations = rawHttp(port, get("/"));
    EXPECT_NE(stations.body.find("Added on the device"), std::string::npos);

    // An edit made through the manager is shown at once too.
    auto st = f.usm->stationsArray().at(0);
    st->setName("Renamed on the device");
    f.usm->editStationWithID(st->idText());
    stations = rawHttp(port, get("/"));
    EXPECT_NE(stations.body.find("Renamed on the device"), std::string::npos);
    EXPECT_EQ(stations.body.find("Added on the device"), std::string::npos);
}
