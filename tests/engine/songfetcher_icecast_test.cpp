// The current-song poller against a stock Icecast 2.4 fed by `ffmpeg -re`:
// such a server has no "status2.xsl", so the song comes from its own stats
// page asked for the one mount. The MP3 mounts get their songs the way a
// station's encoder sends them (the server's metadata update), also after
// the probe; the Ogg mount carries artist and title apart in the stream's
// comments. A web server redirecting to the stream server has no pages.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/Station.h"
#include "engine/CurrentSongFetcher.h"
#include "platform/net/Http.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MainLoop.h"

using namespace kvn;
using namespace kvn::test;

TEST(SongFetcherIcecast, StockServerGivesArtistAndTitle) {
    IcecastServer icecast({"/titled.mp3:mp3:440:Kvn Artist - Song & Title", "/titled.ogg:vorbis:550:Ogg Artist - Ogg Title"});
    ASSERT_TRUE(icecast.ok());
    struct Case {
        const char* mount;
        const char* artist;
        const char* title;
    } cases[] = {
        {"/titled.mp3", "Kvn Artist", "Song & Title"},
        {"/titled.ogg", "Ogg Artist", "Ogg Title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        auto fetcher = CurrentSongFetcher::create();
        auto station = std::make_shared<Station>();
        fetcher->setStation(station, std::make_shared<const std::string>(icecast.url(c.mount)));
        fetcher->setActive(true);
        ASSERT_TRUE(runMainUntil([&] { return !station->currentArtist().empty(); }, 20));
        EXPECT_EQ(c.artist, station->currentArtist());
        EXPECT_EQ(c.title, station->currentTrack());
        EXPECT_EQ(SongFetchMethodIcecastJson, fetcher->currentFetchMethod());
        EXPECT_TRUE(fetcher->timer() && fetcher->timer()->isValid());
        fetcher.reset();
        ASSERT_TRUE(runMainUntil([] { return CurrentSongFetcher::workersRunning() == 0; }, 20));
    }
}

namespace {

// The real server with its admin credentials, to change a mount's song later
// the way a station's encoder does.
class LiveIcecast {
public:
    explicit LiveIcecast(std::vector<std::string> mounts) : server_("icecast_fixture.py", args(std::move(mounts))) {
        if (server_.ok())
            runMainUntil([&] { return server_.process().laterOutput().find('\n') != std::string::npos; }, 20);
        std::string out = server_.process().laterOutput();
        size_t at = out.find("ADMIN ");
        if (at != std::string::npos) credentials_ = out.substr(at + 6, out.find('\n', at) - at - 6);
    }
    bool ok() const { return server_.ok() && !credentials_.empty(); }
    std::string url(const std::string& mount) const { return server_.url(mount); }

    // Sets the song and waits until the server's stats page shows it (the
    // server applies an update a moment after accepting it).
    bool setSong(const std::string& mount, const std::string& song) {
        http::Request update;
        update.url = "http://" + credentials_ + "@127.0.0.1:" + std::to_string(server_.port()) +
                     "/admin/metadata?mode=updinfo&mount=" + encoded(mount) + "&song=" + encoded(song);
        if (http::perform(update).status != 200) return false;
        http::Request stats;
        stats.url = url("/status-json.xsl?mount=" + mount);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (http::perform(stats).body.find("\"title\":\"" + song + "\"") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    static std::vector<std::string> args(std::vector<std::string> mounts) {
        std::vector<std::string> a;
        for (auto& m : mounts) {
            a.push_back("--mount");
            a.push_back(std::move(m));
        }
        return a;
    }
    static std::string encoded(const std::string& text) {
        std::string out;
        char buf[4];
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out += char(c);
            } else {
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                out += buf;
            }
        }
        return out;
    }

    FixtureServer server_;
    std::string credentials_;   // "admin:<password>"
};

bool waitForWorkers() {
    return runMainUntil([] { return CurrentSongFetcher::workersRunning() == 0; }, 20);
}

}  // namespace

// A mount on air whose title is set only after the probe: the server lists
// the mount without a title, the poller keeps polling its stats page, and the
// title shows with the next poll.
TEST(SongFetcherIcecast, ATitleSetAfterTheProbeShowsAtTheNextPoll) {
    ManualMainClock clock;
    LiveIcecast icecast({"/untitled.mp3:mp3:660"});
    ASSERT_TRUE(icecast.ok());
    auto fetcher = CurrentSongFetcher::create();
    auto station = std::make_shared<Station>();
    fetcher->setStation(station, std::make_shared<const std::string>(icecast.url("/untitled.mp3")));
    fetcher->setActive(true);
    ASSERT_TRUE(runMainUntil([&] { return fetcher->timer() != nullptr; }, 20));
    EXPECT_EQ(SongFetchMethodIcecastJson, fetcher->currentFetchMethod());
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ("", station->currentArtist());

    ASSERT_TRUE(icecast.setSong("/untitled.mp3", "Late Artist - Late Title"));
    clock.advance(CurrentSongFetcher::kPollInterval);
    ASSERT_TRUE(runMainUntil([&] { return !station->currentArtist().empty(); }, 20));
    EXPECT_EQ("Late Artist", station->currentArtist());
    EXPECT_EQ("Late Title", station->currentTrack());
    fetcher.reset();
    ASSERT_TRUE(waitForWorkers());
}

// A station address on a web server that answers with a 302 to the stream
// server: the web server has no status pages (404), so the poller asks the
// stream server, and keeps polling it.
TEST(SongFetcherIcecast, ARedirectedAddressGetsTitlesFromTheStreamServer) {
    ManualMainClock clock;
    LiveIcecast icecast({"/moved.mp3:mp3:440:Moved Artist - First Song"});
    ASSERT_TRUE(icecast.ok());
    FixtureServer web("status_pages.py", {"--routes", "{\"/radio\": {\"status\": 302, \"headers\": {\"Location\": \"" +
                                                          icecast.url("/moved.mp3") + "\"}}}"});
    ASSERT_TRUE(web.ok());
    auto fetcher = CurrentSongFetcher::create();
    auto station = std::make_shared<Station>();
    fetcher->setStation(station, std::make_shared<const std::string>(web.url("/radio")));
    fetcher->setActive(true);
    ASSERT_TRUE(runMainUntil([&] { return !station->currentArtist().empty(); }, 20));
    EXPECT_EQ("Moved Artist", station->currentArtist());
    EXPECT_EQ("First Song", station->currentTrack());
    EXPECT_EQ(SongFetchMethodIcecastJson, fetcher->currentFetchMethod());
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ(1, statusPageHits(web, "/status-json.xsl?mount=/radio"));

    ASSERT_TRUE(icecast.setSong("/moved.mp3", "Moved Artist - Second Song"));
    clock.advance(CurrentSongFetcher::kPollInterval);
    ASSERT_TRUE(runMainUntil([&] { return station->currentTrack() == "Second Song"; }, 20));
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ(1, statusPageHits(web, "/status-json.xsl?mount=/radio"));   // polls go to the stream server
    fetcher.reset();
}
