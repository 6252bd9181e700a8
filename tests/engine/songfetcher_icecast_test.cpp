// The current-song poller against a stock Icecast 2.4 fed by `ffmpeg -re`:
// such a server has no "status2.xsl", so the song comes from its own stats
// page asked for the one mount. The MP3 mount gets its song the way a
// station's encoder sends it (the server's metadata update); the Ogg mount
// carries artist and title apart in the stream's comments.
#include <gtest/gtest.h>

#include "core/Station.h"
#include "engine/CurrentSongFetcher.h"
#include "tests/engine/support/PlaybackSupport.h"
#include "tests/support/MainLoop.h"

using namespace kvn;
using namespace kvn::test;

TEST(SongFetcherIcecast, StockServerGivesArtistAndTitle) {
    IcecastServer icecast({"/titled.mp3:mp3:440:Kvn Artist - Song & Title", "/titled.ogg:vorbis:550:Ogg Artist - Ogg Title",
                           "/untitled.mp3:mp3:660"});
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

    // A mount without a song: nothing is shown and nothing is polled.
    auto fetcher = CurrentSongFetcher::create();
    auto station = std::make_shared<Station>();
    fetcher->setStation(station, std::make_shared<const std::string>(icecast.url("/untitled.mp3")));
    fetcher->setActive(true);
    ASSERT_TRUE(runMainUntil([] { return CurrentSongFetcher::workersRunning() == 0; }, 20));
    spinMain(0.05);
    EXPECT_EQ("", station->currentArtist());
    EXPECT_EQ(SongFetchMethodNone, fetcher->currentFetchMethod());
    EXPECT_FALSE(fetcher->timer());
}
