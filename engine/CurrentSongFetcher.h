#pragma once
// Learns the song a station plays from its stream server's status page and
// hands artist and title to the station (Station::updateArtist).
//
// Once per station and address a probe finds out which page the server
// offers (SHOUTcast first, then Icecast's "status2.xsl", then the stock
// Icecast 2.4 stats page for the one mount, which every Icecast since 2.4
// serves while the other two need pages a station adds itself); then the
// page is polled every 10 s while the poller is active. The SHOUTcast page
// counts only when it shows a song; "status2.xsl" once it has the song's
// field, empty or not, and the stats page once it lists the mount, since a
// mount on air may get its first title only later. When the stream's
// own host offers none of them and the address redirects (a web server
// sending listeners on to the stream server), the pages are asked at the
// host the redirects end at, which is then polled. The listening screen owns
// the one poller and drives it with setStation / setActive.
//
// Threads: every method and every field change runs on the main loop. The
// probe (playlist resolution and page fetches) and each poll's page fetch run
// on worker threads and never block the main loop; their results come back
// to the main loop and are applied only while the poller still holds the
// station and address they were started for. So a late answer about the
// previous station never shows on the new one. Workers hold the poller only
// weakly: it may go away while they run.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/BitRate.h"
#include "core/Station.h"
#include "platform/foundation/RunLoop.h"

namespace kvn {

enum SongFetchMethod : int {
    SongFetchMethodNone = -1,         // a probe runs, or it found no page: nothing polled
    SongFetchMethodUndetermined = 0,  // no probe yet for this station and address
    SongFetchMethodIcecast = 1,
    SongFetchMethodShoutcast = 2,
    SongFetchMethodIcecastJson = 3,   // Icecast's own "status-json.xsl?mount=..."
};

// A stream address as the poller holds it. Identity matters: handing the
// poller the very object it holds changes nothing, an equal text in another
// object counts as a new address.
using StreamAddress = std::shared_ptr<const std::string>;

class CurrentSongFetcher : public std::enable_shared_from_this<CurrentSongFetcher> {
public:
    static constexpr double kPollInterval = 10.0;

    // Plain construction: no station, no address, inactive, undetermined.
    static std::shared_ptr<CurrentSongFetcher> create();
    ~CurrentSongFetcher();   // stops the timer first

    // A new station or address (station switch, bitrate change). The very
    // address object held already: nothing. Otherwise polling stops, the
    // method becomes undetermined, and a present address is kept with the
    // station.
    void setStation(StationRef station, StreamAddress withURL);
    // The same with the bitrate's own address (identity: the bitrate object).
    void setStation(StationRef station, const BitRateRef& bitrate);
    // Switches polling on and off with playback.
    void setActive(bool active);

    StationRef station() const { return station_; }
    StreamAddress url() const { return url_; }
    bool active() const { return active_; }
    SongFetchMethod currentFetchMethod() const { return currentFetchMethod_; }
    // The poll timer, while polling (tests look at it).
    TimerRef timer() const { return timer_; }

    // Starts the probe on a worker thread for the held station and address.
    void determineMethodAndRun();
    // Starts polling: one repeating 10 s timer, replacing a running one.
    void startFetching();
    // One poll (the timer's tick): the page is fetched on a worker thread.
    void fetch();

    // Fetch the status page of each kind for a stream address and find the
    // song in it; none when there is none. Blocking: worker threads only.
    std::optional<std::string> songWithShoutCastForURL(const std::string& url) const;
    std::optional<std::string> songWithIceCastForURL(const std::string& url) const;
    std::optional<std::string> songWithIceCastJsonForURL(const std::string& url) const;

    // Splits a song text and hands it to the held station (main loop).
    void parseSongStringAndRefreshInfo(const std::string& text);
    // The split alone: a leading " - " dropped, "&amp;" (any case) -> "&",
    // artist and title at the first " - " (none: whole text, empty title);
    // none for an empty text.
    static std::optional<std::pair<std::string, std::string>> splitSongString(const std::string& text);

    // Seams for tests: how a page is fetched (default
    // Connector::stringDataForURL) and how a playlist address is resolved
    // (default PlaylistParser::checkAndParse). Set before use.
    using PageFetcher = std::function<std::string(const std::string& url)>;
    using AddressResolver = std::function<std::optional<std::string>(const std::string& url)>;
    void setPageFetcher(PageFetcher f) { fetchPage_ = std::move(f); }
    void setAddressResolver(AddressResolver r) { resolve_ = std::move(r); }
    // Where a stream address ends up after redirects (default
    // finalAddressOf); none when that cannot be learnt.
    void setFinalAddressFinder(AddressResolver f) { findFinal_ = std::move(f); }

    // Opens the stream only to learn the address its headers come from
    // after any redirects, then closes it. Blocking: worker threads only.
    static std::optional<std::string> finalAddressOf(const std::string& url);
    static constexpr double kFinalAddressTimeout = 10.0;

    // Worker threads of all pollers still running (tests wait for 0).
    static int workersRunning();
    // Quit (main thread, network transfers aborted): joins every worker.
    static void joinWorkers();

    CurrentSongFetcher(const CurrentSongFetcher&) = delete;
    CurrentSongFetcher& operator=(const CurrentSongFetcher&) = delete;

private:
    CurrentSongFetcher();
    void stopTimer();
    bool stillHolds(const StationRef& station, const StreamAddress& url) const {
        return station_ == station && url_ == url;
    }
    void runWorker(std::function<void()> work);
    static bool polls(SongFetchMethod m) {
        return m == SongFetchMethodIcecast || m == SongFetchMethodShoutcast || m == SongFetchMethodIcecastJson;
    }
    // One page of the given kind for a stream address, fetched and read
    // (worker threads): whether the kind works for this stream (the page
    // gives a song text, which "status2.xsl" may give empty; the stats page
    // lists its mount) and the song.
    struct PageReading {
        bool works = false;
        std::optional<std::string> song;
    };
    static PageReading readPage(SongFetchMethod method, const std::string& url, const PageFetcher& fetchPage);
    static std::optional<std::string> songFor(SongFetchMethod method, const std::string& url, const PageFetcher& fetchPage) {
        return readPage(method, url, fetchPage).song;
    }
    // The first kind that works at this stream address, in the probe's order
    // (None when none does), with what it read.
    static std::pair<SongFetchMethod, PageReading> probeAt(const std::string& url, const PageFetcher& fetchPage);

    bool active_ = false;
    StreamAddress url_;
    StationRef station_;
    TimerRef timer_;
    SongFetchMethod currentFetchMethod_ = SongFetchMethodUndetermined;
    bool pollInFlight_ = false;   // a poll's fetch runs: a tick meanwhile is skipped
    PageFetcher fetchPage_;
    AddressResolver resolve_;
    AddressResolver findFinal_;
};

}  // namespace kvn
