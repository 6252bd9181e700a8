// The current-song poller: the two status-page kinds against a loopback
// server, the probe order, late answers after a station change, and the one
// 10 s poll timer on the main loop's (manual) clock.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/Station.h"
#include "engine/CurrentSongFetcher.h"
#include "engine/StatusPages.h"
#include "support/FixtureServer.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "support/MainLoop.h"

using namespace kvn;
using kvn::test::FixtureServer;
using kvn::test::runMainUntil;
using kvn::test::spinMain;
using kvn::test::statusPageHits;

namespace {

const char* kShoutcastPage =
    "<html><body><table><tr><td>Stream Status: </td><td><b>Stream is up at 128 kbps</b></td></tr>"
    "<tr><td>Current Song: </font></td><td><font class=default><b>Nina &AMP; Co - Night Song</b></td></tr>"
    "</table></body></html>";

// Icecast's status2.xsl: a header line, the global line, then one line per
// mount; line ends do not separate fields, so the song is field 16.
const char* kIcecast17 =
    "<html><body><pre>\n"
    "MountPoint,Connections,Stream Name,Current Listeners,Description,Currently Playing,Stream URL\n"
    "Global,Client:3 Source: 1,,2,,\n"
    "/live,,Test Radio,2,Songs all day,The Band - Tune &amp; More,http://127.0.0.1/live\n"
    "</pre></body></html>";
// The same mount on air before its first song: field 16 is empty.
const char* kIcecast17Untitled =
    "<html><body><pre>\n"
    "MountPoint,Connections,Stream Name,Current Listeners,Description,Currently Playing,Stream URL\n"
    "Global,Client:3 Source: 1,,2,,\n"
    "/live,,Test Radio,2,Songs all day,,http://127.0.0.1/live\n"
    "</pre></body></html>";
// An older server's page without the song column: the "," added after the
// "<pre>" part makes a 17th field, an empty one, so it is a page without a
// song rather than no page.
const char* kIcecastNoSongColumn =
    "<html><body><pre>\n"
    "MountPoint,Connections,Stream Name,Current Listeners,Description,Stream URL\n"
    "Global,Client:3 Source: 1,,2,,\n"
    "/old,,Test Radio,2,Songs all day,The Band - Tune\n"
    "</pre></body></html>";
// One field short: 16 fields, the added "," counted.
const char* kIcecast16 =
    "<html><body><pre>\n"
    "MountPoint,Connections,Stream Name,Current Listeners,Description,Stream URL\n"
    "Global,Client:3 Source: 1,,2,\n"
    "/old,,Test Radio,2,Songs all day,The Band - Tune\n"
    "</pre></body></html>";

std::string jsonEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\', o += c;
        else if (c == '\n') o += "\\n";
        else o += c;
    }
    return o;
}

std::string route(const std::string& body, const std::string& extra = "") {
    return "{\"body\": \"" + jsonEscape(body) + "\"" + extra + "}";
}

// A page that changes between requests: one body per request, the last repeating.
std::string routeInTurn(std::initializer_list<std::string> bodies) {
    std::string list;
    for (const std::string& b : bodies) list += (list.empty() ? "\"" : ", \"") + jsonEscape(b) + "\"";
    return "{\"bodies\": [" + list + "]}";
}

StreamAddress address(const std::string& text) { return std::make_shared<const std::string>(text); }

bool waitForWorkers() {
    return runMainUntil([] { return CurrentSongFetcher::workersRunning() == 0; }, 10);
}

}  // namespace

TEST(StatusPages, PageAddressTable) {
    struct Row {
        const char* stream;
        const char* shoutcast;
        const char* icecast;   // "" = none
    } rows[] = {
        {"http://h:8000/;", "http://h:8000/", "http://h:8000/status2.xsl?mount=/;"},
        {"http://h:8000/;stream.nsv", "http://h:8000/", "http://h:8000/status2.xsl?mount=/;stream.nsv"},
        {"http://h:8000/live", "http://h:8000/live", "http://h:8000/status2.xsl?mount=/live"},
        {"http://h:8000/a/b.mp3", "http://h:8000/a/b.mp3", "http://h:8000/status2.xsl?mount=/a/b.mp3"},
        {"http://h:8000", "http://h:8000", ""},
        {"h:8000/live", "h:8000/live", "h:8000/status2.xsl?mount=/live"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.shoutcast, ShoutcastStatusPage::pageURL(r.stream)) << r.stream;
        auto ice = IcecastStatusPage::pageURL(r.stream);
        EXPECT_EQ(r.icecast, ice.value_or("")) << r.stream;
    }
}

TEST(StatusPages, SongTextTable) {
    struct Row {
        bool icecast;
        std::string page;
        std::optional<std::string> song;
    } rows[] = {
        {false, kShoutcastPage, "Nina &AMP; Co - Night Song"},
        {false, "Current Song: <b>Solo</b>", "Solo"},
        {false, "Current Song:<b>X</b>", std::nullopt},      // the character after the colon is skipped
        {false, "Current Song: <b></b>", std::nullopt},
        {false, "Current Song: <i>X</i>", std::nullopt},
        {false, "Current Song: <b>X", std::nullopt},
        {false, "Current Song:", std::nullopt},
        {false, "<b>Stream</b> up", std::nullopt},
        {true, kIcecast17, "The Band - Tune &amp; More"},
        {true, kIcecast17Untitled, ""},
        {true, kIcecastNoSongColumn, ""},
        {true, kIcecast16, std::nullopt},
        {true, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,sixteen", "sixteen"},
        {true, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", std::nullopt},
        {true, "<pre>0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15</pre>", ""},   // the added "," makes field 16
        {true, "<pre>0,1,2,3,4,5,6,7,8,9,10,11,12,13,14</pre>", std::nullopt},
        {true, "<pre>0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", std::nullopt},   // no "</pre>": no "," added
        {true, "<pre>0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16</pre>", "16"},
        {true, "<pre>0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 no end", "16 no end"},
    };
    for (const Row& r : rows) {
        auto got = r.icecast ? IcecastStatusPage::songFromPage(r.page) : ShoutcastStatusPage::songFromPage(r.page);
        EXPECT_EQ(r.song, got) << r.page;
    }
}

// Replies of Icecast 2.4.4's stock "status-json.xsl", cut down: asked with
// "?mount=" it lists the one source as an object; unfiltered, several
// sources come as a list; numeric-looking values arrive as numbers; Ogg
// streams name the artist apart; a source without a song has no "title".
const char* kIceJsonOne =
    R"({"icestats":{"admin":"test@localhost","host":"127.0.0.1","server_id":"Icecast 2.4.4",)"
    R"("source":{"genre":"various","listeners":0,"listenurl":"http://127.0.0.1:8000/live",)"
    R"("server_type":"audio/mpeg","title":"Kvn Artist - Song &amp; Title","dummy":null}}})";
const char* kIceJsonList =
    R"({"icestats":{"server_id":"Icecast 2.4.4","source":[)"
    R"({"listenurl":"http://127.0.0.1:8000/other","title":"Wrong - Mount"},)"
    R"({"artist":"Ogg Artist","listenurl":"http://127.0.0.1:8000/live","subtype":"Vorbis","title":"Ogg Title"}]}})";

TEST(StatusPages, IcecastJsonPageAddressTable) {
    struct Row {
        const char* stream;
        const char* page;   // "" = none
        const char* mount;
    } rows[] = {
        {"http://h:8000/live", "http://h:8000/status-json.xsl?mount=/live", "/live"},
        {"http://h:8000/a/b.mp3?token=1#x", "http://h:8000/status-json.xsl?mount=/a/b.mp3", "/a/b.mp3"},
        {"https://u:p@h/", "https://u:p@h/status-json.xsl?mount=/", "/"},
        {"http://h:8000", "", ""},
        {"h:8000/live", "h:8000/status-json.xsl?mount=/live", "/live"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.page, IcecastJsonStatusPage::pageURL(r.stream).value_or("")) << r.stream;
        EXPECT_EQ(r.mount, IcecastJsonStatusPage::mountOf(r.stream).value_or("")) << r.stream;
    }
}

// The stats page counts for a mount once it lists the mount, with or
// without a song: a mount on air may get its first title only later.
TEST(StatusPages, IcecastJsonSongTable) {
    struct Row {
        std::string page;
        const char* mount;
        bool listed;
        std::optional<std::string> song;
    } rows[] = {
        {kIceJsonOne, "/live", true, "Kvn Artist - Song &amp; Title"},
        {kIceJsonOne, "/other", false, std::nullopt},   // the server ignored the mount: not ours
        {kIceJsonList, "/live", true, "Ogg Artist - Ogg Title"},
        {kIceJsonList, "/other", true, "Wrong - Mount"},
        {kIceJsonList, "/none", false, std::nullopt},
        {R"({"icestats":{"source":{"listenurl":"http://h/live","title":1999}}})", "/live", true, "1999"},
        {R"({"icestats":{"source":{"listenurl":"http://h/live","artist":"Solo"}}})", "/live", true, "Solo"},
        {R"({"icestats":{"source":{"title":"No Listen Url"}}})", "/live", true, "No Listen Url"},
        {R"({"icestats":{"source":[{"title":"No Listen Url"}]}})", "/live", false, std::nullopt},
        {R"({"icestats":{"source":{"listenurl":"http://h/live","title":""}}})", "/live", true, std::nullopt},
        {R"({"icestats":{"source":{"listenurl":"http://h/live","genre":"x"}}})", "/live", true, std::nullopt},
        {R"({"icestats":{"source":[{"listenurl":"http://h/other","title":"T"},{"listenurl":"http://h/live"}]}})", "/live",
         true, std::nullopt},
        {R"({"icestats":{"server_id":"Icecast 2.4.4"}})", "/live", false, std::nullopt},   // no source on air
        {R"({"icestats":{"source":{"listenurl":"http://h/live","title":"cut)", "/live", false, std::nullopt},
        // 2.4.0 to 2.4.2 wrote quotes in titles unescaped: no JSON, no song.
        {R"({"icestats":{"source":{"listenurl":"http://h/live","title":"say "hi""}}})", "/live", false, std::nullopt},
        {R"([1,2])", "/live", false, std::nullopt},
        {"<html>404</html>", "/live", false, std::nullopt},
    };
    for (const Row& r : rows) {
        auto status = IcecastJsonStatusPage::mountStatusFromPage(r.page, r.mount);
        EXPECT_EQ(r.listed, status.listed) << r.page;
        EXPECT_EQ(r.song, status.song) << r.page;
        EXPECT_EQ(r.song, IcecastJsonStatusPage::songFromPage(r.page, r.mount)) << r.page;
    }
}

TEST(CurrentSongFetcherSplit, SongStringTable) {
    struct Row {
        const char* text;
        std::optional<std::pair<std::string, std::string>> split;
    } rows[] = {
        {"Artist - Title", std::make_pair("Artist", "Title")},
        {" - Title", std::make_pair("Title", "")},
        {" - A - B", std::make_pair("A", "B")},
        {"Tom &AmP; Jerry - Chase", std::make_pair("Tom & Jerry", "Chase")},
        {"R&amp;B &lt;live&gt;", std::make_pair("R&B &lt;live&gt;", "")},
        {"  padded  ", std::make_pair("  padded  ", "")},
        {"ab", std::make_pair("ab", "")},
        {"", std::nullopt},
        {" - ", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(r.split, CurrentSongFetcher::splitSongString(r.text)) << r.text;
}

class SongFetcherTest : public ::testing::Test {
protected:
    void TearDown() override {
        fetcher.reset();
        waitForWorkers();
        spinMain(0.02);
    }
    std::shared_ptr<CurrentSongFetcher> fetcher = CurrentSongFetcher::create();
    StationRef a = std::make_shared<Station>();
    StationRef b = std::make_shared<Station>();
};

TEST_F(SongFetcherTest, ShoutcastPageBehindASemicolonStreamAddress) {
    FixtureServer srv("status_pages.py", {"--routes", "{\"/\": " + route(kShoutcastPage) + "}"});
    ASSERT_TRUE(srv.ok());
    fetcher->setStation(a, address(srv.url("/;")));
    fetcher->setActive(true);
    EXPECT_EQ(SongFetchMethodNone, fetcher->currentFetchMethod());   // probing
    ASSERT_TRUE(runMainUntil([&] { return !a->currentArtist().empty(); }));
    EXPECT_EQ("Nina & Co", a->currentArtist());
    EXPECT_EQ("Night Song", a->currentTrack());
    EXPECT_EQ(SongFetchMethodShoutcast, fetcher->currentFetchMethod());
    ASSERT_TRUE(fetcher->timer());
    EXPECT_TRUE(fetcher->timer()->isValid());
    EXPECT_EQ(1, statusPageHits(srv, "/"));
    EXPECT_EQ(0, statusPageHits(srv, "/status2.xsl?mount=/;"));   // SHOUTcast answered, Icecast not asked
}

TEST_F(SongFetcherTest, IcecastStatusPageNeedsSeventeenFields) {
    test::ManualMainClock clock;
    FixtureServer srv("status_pages.py",
                      {"--routes", "{\"/status2.xsl?mount=/live\": " + route(kIcecast17) +
                                       ", \"/status2.xsl?mount=/old\": " + route(kIcecast16) +
                                       ", \"/status2.xsl?mount=/later\": " +
                                       routeInTurn({kIcecast17Untitled, kIcecast17Untitled, kIcecast17}) + "}"});
    ASSERT_TRUE(srv.ok());

    // 16 fields: no song, no method, nothing polled.
    fetcher->setStation(b, address(srv.url("/old")));
    fetcher->setActive(true);
    ASSERT_TRUE(runMainUntil([&] { return statusPageHits(srv, "/status2.xsl?mount=/old") == 1; }));
    ASSERT_TRUE(waitForWorkers());
    spinMain(0.05);
    // Asked as the SHOUTcast page first, then once more to learn where the
    // address leads (nowhere else: no second probe).
    EXPECT_EQ(2, statusPageHits(srv, "/old"));
    EXPECT_EQ(SongFetchMethodNone, fetcher->currentFetchMethod());
    EXPECT_FALSE(fetcher->timer());
    EXPECT_EQ("", b->currentArtist());
    fetcher->setActive(false);
    fetcher->setActive(true);   // a failed probe is not repeated for the same address
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ(1, statusPageHits(srv, "/status2.xsl?mount=/old"));

    // 17 fields: field 16 is the song.
    fetcher->setStation(a, address(srv.url("/live")));
    fetcher->setActive(true);
    ASSERT_TRUE(runMainUntil([&] { return !a->currentArtist().empty(); }));
    EXPECT_EQ("The Band", a->currentArtist());
    EXPECT_EQ("Tune & More", a->currentTrack());
    EXPECT_EQ(SongFetchMethodIcecast, fetcher->currentFetchMethod());
    EXPECT_TRUE(fetcher->timer() && fetcher->timer()->isValid());

    // 17 fields, field 16 empty at the probe: the page is the method all the
    // same (the stats page is never asked), and the first poll after the
    // server has a song brings it.
    fetcher->setStation(b, address(srv.url("/later")));
    fetcher->setActive(true);
    ASSERT_TRUE(runMainUntil([&] { return fetcher->timer() != nullptr; }));
    EXPECT_EQ(SongFetchMethodIcecast, fetcher->currentFetchMethod());
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ("", b->currentArtist());
    struct Poll {
        int page;             // the page's hits after this poll
        const char* artist;   // what the station shows then
    } polls[] = {{2, ""}, {3, "The Band"}, {4, "The Band"}};
    for (const Poll& p : polls) {
        clock.advance(10.0);
        ASSERT_TRUE(runMainUntil([&] { return statusPageHits(srv, "/status2.xsl?mount=/later") == p.page; }));
        ASSERT_TRUE(waitForWorkers());
        spinMain(0.02);
        EXPECT_EQ(p.artist, b->currentArtist()) << "poll " << p.page - 1;
    }
    EXPECT_EQ("Tune & More", b->currentTrack());
    EXPECT_EQ(0, statusPageHits(srv, "/status-json.xsl?mount=/later"));
}

// A server with neither of the two pages but Icecast's own stats page: the
// probe tries SHOUTcast, then "status2.xsl", then the stats page for the
// mount, and polls that page from then on.
TEST_F(SongFetcherTest, IcecastStockStatsPageIsTheThirdMethod) {
    test::ManualMainClock clock;
    FixtureServer srv("status_pages.py", {"--routes", "{\"/status-json.xsl?mount=/live\": " + route(kIceJsonOne) + "}"});
    ASSERT_TRUE(srv.ok());
    fetcher->setStation(a, address(srv.url("/live")));
    fetcher->setActive(true);
    ASSERT_TRUE(runMainUntil([&] { return !a->currentArtist().empty(); }));
    EXPECT_EQ("Kvn Artist", a->currentArtist());
    EXPECT_EQ("Song & Title", a->currentTrack());
    EXPECT_EQ(SongFetchMethodIcecastJson, fetcher->currentFetchMethod());
    EXPECT_EQ(1, statusPageHits(srv, "/live"));
    EXPECT_EQ(1, statusPageHits(srv, "/status2.xsl?mount=/live"));
    EXPECT_EQ(1, statusPageHits(srv, "/status-json.xsl?mount=/live"));
    ASSERT_TRUE(fetcher->timer() && fetcher->timer()->isValid());
    ASSERT_TRUE(waitForWorkers());
    clock.advance(10.0);   // one poll asks the stats page alone
    ASSERT_TRUE(runMainUntil([&] { return statusPageHits(srv, "/status-json.xsl?mount=/live") == 2; }));
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ(1, statusPageHits(srv, "/status2.xsl?mount=/live"));
    EXPECT_EQ(1, statusPageHits(srv, "/live"));
    // Switched off and on with the method known: polling resumes, no probe.
    fetcher->setActive(false);
    EXPECT_FALSE(fetcher->timer());
    fetcher->setActive(true);
    EXPECT_TRUE(fetcher->timer() && fetcher->timer()->isValid());
    EXPECT_EQ(SongFetchMethodIcecastJson, fetcher->currentFetchMethod());
}

// A mount on air without a title yet: the stats page lists it, so the probe
// settles on that page and the polls bring the title once the server has one.
TEST_F(SongFetcherTest, AListedMountWithoutATitleIsPolledUntilOneComes) {
    test::ManualMainClock clock;
    const std::string untitled =
        R"({"icestats":{"source":{"listenurl":"http://127.0.0.1:8000/live","server_type":"audio/mpeg"}}})";
    FixtureServer srv("status_pages.py",
                      {"--routes", "{\"/status-json.xsl?mount=/live\": " +
                                       routeInTurn({untitled, untitled, kIceJsonOne}) + "}"});
    ASSERT_TRUE(srv.ok());
    fetcher->setStation(a, address(srv.url("/live")));
    fetcher->setActive(true);
    ASSERT_TRUE(runMainUntil([&] { return fetcher->timer() != nullptr; }));
    EXPECT_EQ(SongFetchMethodIcecastJson, fetcher->currentFetchMethod());
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ("", a->currentArtist());
    struct Poll {
        int page;             // the stats page's hits after this poll
        const char* artist;   // what the station shows then
    } polls[] = {{2, ""}, {3, "Kvn Artist"}, {4, "Kvn Artist"}};
    for (const Poll& p : polls) {
        clock.advance(10.0);
        ASSERT_TRUE(runMainUntil([&] { return statusPageHits(srv, "/status-json.xsl?mount=/live") == p.page; }));
        ASSERT_TRUE(waitForWorkers());
        spinMain(0.02);
        EXPECT_EQ(p.artist, a->currentArtist()) << "poll " << p.page - 1;
    }
    EXPECT_EQ("Song & Title", a->currentTrack());
    EXPECT_EQ(1, statusPageHits(srv, "/status2.xsl?mount=/live"));   // probed once, never polled
}

// A station address on a web server that redirects to the stream server:
// the web server has no status pages, so they are asked where the stream
// really comes from, and polled there.
TEST_F(SongFetcherTest, ARedirectingAddressGetsItsTitlesFromTheFinalHost) {
    test::ManualMainClock clock;
    FixtureServer stream("status_pages.py",
                         {"--routes", "{\"/live\": {\"body\": \"not a page\", \"type\": \"audio/mpeg\"},"
                                      " \"/status-json.xsl?mount=/live\": " + route(kIceJsonOne) + "}"});
    ASSERT_TRUE(stream.ok());
    FixtureServer web("status_pages.py",
                      {"--routes", "{\"/radio\": {\"status\": 302, \"headers\": {\"Location\": \"" + stream.url("/live") +
                                       "\"}}}"});
    ASSERT_TRUE(web.ok());
    fetcher->setStation(a, address(web.url("/radio")));
    fetcher->setActive(true);
    ASSERT_TRUE(runMainUntil([&] { return !a->currentArtist().empty(); }));
    EXPECT_EQ("Kvn Artist", a->currentArtist());
    EXPECT_EQ(SongFetchMethodIcecastJson, fetcher->currentFetchMethod());
    ASSERT_TRUE(fetcher->url());
    EXPECT_EQ(stream.url("/live"), *fetcher->url());
    ASSERT_TRUE(waitForWorkers());
    // The web server was asked for each page once, then never again.
    for (const char* page : {"/status2.xsl?mount=/radio", "/status-json.xsl?mount=/radio"})
        EXPECT_EQ(1, statusPageHits(web, page)) << page;
    EXPECT_EQ(1, statusPageHits(stream, "/status-json.xsl?mount=/live"));
    clock.advance(10.0);
    ASSERT_TRUE(runMainUntil([&] { return statusPageHits(stream, "/status-json.xsl?mount=/live") == 2; }));
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ(1, statusPageHits(web, "/status-json.xsl?mount=/radio"));
}

TEST_F(SongFetcherTest, ALateProbeAnswerAfterAStationChangeIsDropped) {
    FixtureServer srv("status_pages.py", {"--routes", "{\"/\": " + route(kShoutcastPage, ", \"delay\": 1.0") + "}"});
    ASSERT_TRUE(srv.ok());
    fetcher->setStation(a, address(srv.url("/;")));
    fetcher->setActive(true);
    spinMain(0.2);   // the probe waits for the slow page
    fetcher->setStation(b, address(srv.url("/;")));   // equal text, new address object
    ASSERT_TRUE(waitForWorkers());
    spinMain(0.1);
    EXPECT_EQ("", a->currentArtist());
    EXPECT_EQ("", b->currentArtist());
    EXPECT_EQ(SongFetchMethodUndetermined, fetcher->currentFetchMethod());
    EXPECT_FALSE(fetcher->timer());
}

TEST_F(SongFetcherTest, ALatePollAnswerAfterAStationChangeIsDropped) {
    test::ManualMainClock clock;
    // The probe is answered at once, every later request after 1 s.
    FixtureServer srv("status_pages.py",
                      {"--routes", "{\"/\": " + route(kShoutcastPage, ", \"delay\": 1.0, \"delay_from\": 2") + "}"});
    ASSERT_TRUE(srv.ok());
    fetcher->setStation(a, address(srv.url("/;")));
    fetcher->setActive(true);
    ASSERT_TRUE(runMainUntil([&] { return fetcher->currentFetchMethod() == SongFetchMethodShoutcast; }));
    clock.advance(10.0);   // one poll, now waiting for its page
    spinMain(0.2);
    BitRateRef other = std::make_shared<BitRate>("64", srv.url("/;"));
    fetcher->setStation(b, other);
    ASSERT_TRUE(waitForWorkers());
    spinMain(0.1);
    EXPECT_EQ(2, statusPageHits(srv, "/"));
    EXPECT_EQ("", b->currentArtist());   // the old station's song never shows on the new one
}

TEST_F(SongFetcherTest, ExactlyOneTenSecondPollTimer) {
    test::ManualMainClock clock;
    FixtureServer srv("status_pages.py", {"--routes", "{\"/\": " + route(kShoutcastPage) + "}"});
    ASSERT_TRUE(srv.ok());
    BitRateRef bitrate = std::make_shared<BitRate>("128", srv.url("/;"));

    // Without a station the flag is all that changes.
    fetcher->setActive(true);
    EXPECT_TRUE(fetcher->active());
    EXPECT_FALSE(fetcher->timer());
    fetcher->setActive(false);

    fetcher->setStation(a, bitrate);
    fetcher->setActive(true);
    fetcher->setActive(true);   // no second probe
    ASSERT_TRUE(runMainUntil([&] { return fetcher->timer() != nullptr; }));
    ASSERT_TRUE(waitForWorkers());
    EXPECT_EQ(1, statusPageHits(srv, "/"));
    TimerRef first = fetcher->timer();
    EXPECT_EQ(10.0, first->interval());
    EXPECT_TRUE(first->repeats());

    // The same bitrate again is the same address: nothing changes.
    fetcher->setStation(a, bitrate);
    EXPECT_EQ(first, fetcher->timer());
    EXPECT_TRUE(first->isValid());

    // A restart replaces the timer.
    fetcher->startFetching();
    TimerRef second = fetcher->timer();
    EXPECT_FALSE(first->isValid());
    EXPECT_TRUE(second->isValid());

    // The first poll comes 10 s after the start, then one every 10 s.
    clock.advance(9.9);
    spinMain(0.1);
    EXPECT_EQ(1, statusPageHits(srv, "/"));
    clock.advance(0.1);
    ASSERT_TRUE(runMainUntil([&] { return statusPageHits(srv, "/") == 2; }));
    ASSERT_TRUE(waitForWorkers());
    spinMain(0.05);
    clock.advance(10.0);
    ASSERT_TRUE(runMainUntil([&] { return statusPageHits(srv, "/") == 3; }));
    ASSERT_TRUE(waitForWorkers());
    spinMain(0.05);
    EXPECT_EQ(3, statusPageHits(srv, "/"));

    // Off and on again with a known method: polling restarts with one timer, no probe.
    fetcher->setActive(false);
    EXPECT_FALSE(second->isValid());
    EXPECT_FALSE(fetcher->timer());
    fetcher->setActive(true);
    TimerRef third = fetcher->timer();
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->isValid());
    clock.advance(10.0);
    ASSERT_TRUE(runMainUntil([&] { return statusPageHits(srv, "/") == 4; }));
    ASSERT_TRUE(waitForWorkers());

    // A new address stops polling and forgets the method.
    fetcher->setStation(b, address(srv.url("/;")));
    EXPECT_FALSE(third->isValid());
    EXPECT_FALSE(fetcher->active());
    EXPECT_EQ(SongFetchMethodUndetermined, fetcher->currentFetchMethod());
}
