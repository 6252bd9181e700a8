/*
 * Finds a working status page for the held stream and turns the song text read from it into artist
 * and title on the station. setStation stores the pair and leaves the poller inactive;
 * setActive(true) then starts the probe, whose answer, posted to the main loop, sets the method
 * and, if the poller is still active, the repeating timer. Each tick goes through fetch, readPage
 * and parseSongStringAndRefreshInfo. Workers get copies of what they need, and stillHolds compares
 * object identity before a result is applied.
 */
#include "engine/CurrentSongFetcher.h"

#include <atomic>
#include <thread>
#include <tuple>

#include "core/Connector.h"
#include "engine/PlaylistParser.h"
#include "engine/SongText.h"
#include "engine/StatusPages.h"
#include "platform/foundation/ThreadSet.h"
#include "platform/net/Http.h"

namespace kvn {

namespace {
std::atomic<int> gWorkers{0};

// The probes' and polls' threads. Never destroyed: joinWorkers() ends them at quit.
ThreadSet& workerThreads() {
    static ThreadSet& threads = ThreadSet::processWide();
    return threads;
}
}

std::shared_ptr<CurrentSongFetcher> CurrentSongFetcher::create() {
    return std::shared_ptr<CurrentSongFetcher>(new CurrentSongFetcher());
}

CurrentSongFetcher::CurrentSongFetcher()
    : fetchPage_([](const std::string& url) { return Connector::stringDataForURL(url); }),
      resolve_([](const std::string& url) { return PlaylistParser::checkAndParse(url); }),
      findFinal_([](const std::string& url) { return finalAddressOf(url); }) {}

CurrentSongFetcher::~CurrentSongFetcher() { stopTimer(); }

int CurrentSongFetcher::workersRunning() { return gWorkers.load(); }

void CurrentSongFetcher::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void CurrentSongFetcher::runWorker(std::function<void()> work) {
    // Counted before the start: the worker may finish at once, and its decrement must not come
    // first. A failed start takes the count back.
    gWorkers++;
    if (!workerThreads().start([work = std::move(work)] {
            work();
            gWorkers--;
        }))
        gWorkers--;
}

void CurrentSongFetcher::joinWorkers() { workerThreads().joinAll(); }

void CurrentSongFetcher::setStation(StationRef station, StreamAddress withURL) {
    if (withURL == url_) return;   // the very object held (or none again)
    currentFetchMethod_ = SongFetchMethodUndetermined;
    setActive(false);
    url_.reset();
    station_.reset();
    // Without an address the station is dropped as well, and setActive(true) then only sets the
    // flag.
    if (withURL) {
        url_ = std::move(withURL);
        station_ = std::move(station);
    }
}

void CurrentSongFetcher::setStation(StationRef station, const BitRateRef& bitrate) {
    // Aliasing: the address object lives as long as the bitrate does and is
    // the same object for every call with that bitrate.
    setStation(std::move(station), bitrate ? StreamAddress(bitrate, &bitrate->bitrateURL()) : StreamAddress());
}

void CurrentSongFetcher::setActive(bool active) {
    if (active == active_) return;
    if (!active) {
        stopTimer();
    } else if (station_) {
        // With the method at None only the flag changes here: a running probe starts the timer
        // itself when it answers, and one that found nothing is not repeated until setStation
        // makes the method undetermined again.
        if (currentFetchMethod_ == SongFetchMethodUndetermined) {
            determineMethodAndRun();
        } else if (polls(currentFetchMethod_)) {
            active_ = true;   // startFetching polls only while active
            startFetching();
        }
    }
    active_ = active;
}

void CurrentSongFetcher::determineMethodAndRun() {
    if (!station_ || !url_) return;
    // No second probe while this one runs.
    currentFetchMethod_ = SongFetchMethodNone;
    // Copies for the worker, since the members may change on the main loop while it runs. Holding
    // the address object also keeps its memory from being reused, so the pointer comparison in
    // stillHolds cannot mistake a newer address for this one.
    StationRef station = station_;
    StreamAddress url = url_;
    std::weak_ptr<CurrentSongFetcher> weak = weak_from_this();
    auto fetchPage = fetchPage_;
    auto resolve = resolve_;
    auto findFinal = findFinal_;
    runWorker([weak, station, url, fetchPage, resolve, findFinal] {
        auto resolved = resolve(*url);
        if (!resolved) return;   // the method stays none
        // Only the status-page helpers are used here: nothing of the poller
        // is touched off the main loop.
        std::string pagesAt = *resolved;
        auto [method, reading] = probeAt(pagesAt, fetchPage);
        if (method == SongFetchMethodNone) {
            // A web server that redirects to the stream server has no status
            // pages of its own: ask the host the stream really comes from.
            auto final = findFinal ? findFinal(pagesAt) : std::nullopt;
            // An unchanged address would only repeat the page fetches that have just found
            // nothing.
            if (final && *final != pagesAt) {
                pagesAt = *final;
                std::tie(method, reading) = probeAt(pagesAt, fetchPage);
            }
        }
        if (method == SongFetchMethodNone) return;
        postToMain([weak, station, url, pagesAt, method = method, song = reading.song] {
            auto self = weak.lock();
            if (!self || !self->stillHolds(station, url)) return;   // a newer station or address
            // Keeps the held object when the text is unchanged, so identity checks in setStation
            // and stillHolds go on matching. Otherwise a new string object takes its place, and
            // later polls capture and compare that one.
            self->url_ = pagesAt == *url ? url : std::make_shared<const std::string>(pagesAt);
            self->currentFetchMethod_ = method;
            // The probe has already read a page, so its song is shown now instead of waiting for a
            // timer tick.
            if (song) self->parseSongStringAndRefreshInfo(*song);
            if (self->active_) self->startFetching();
        });
    });
}

std::pair<SongFetchMethod, CurrentSongFetcher::PageReading> CurrentSongFetcher::probeAt(const std::string& url,
                                                                                        const PageFetcher& fetchPage) {
    for (SongFetchMethod m : {SongFetchMethodShoutcast, SongFetchMethodIcecast, SongFetchMethodIcecastJson}) {
        PageReading reading = readPage(m, url, fetchPage);
        if (reading.works) return {m, reading};
    }
    return {SongFetchMethodNone, {}};
}

std::optional<std::string> CurrentSongFetcher::finalAddressOf(const std::string& url) {
    http::Request req;
    req.url = url;
    req.headers.emplace_back("User-Agent", Connector::kUserAgent);
    req.timeoutSeconds = kFinalAddressTimeout;
    req.connectTimeoutSeconds = kFinalAddressTimeout;
    http::Reader reader(req);
    if (!reader.open()) return std::nullopt;
    std::string final = reader.effectiveUrl();
    reader.close();
    if (final.empty()) return std::nullopt;
    return final;
}

void CurrentSongFetcher::startFetching() {
    if (!active_) return;
    stopTimer();   // never more than one timer
    std::weak_ptr<CurrentSongFetcher> weak = weak_from_this();
    // The callback holds the poller weakly: the poller owns the timer, so a strong reference would
    // form a cycle and the destructor that stops the timer would not run.
    timer_ = RunLoop::main().scheduleTimer(kPollInterval, true, [weak](Timer&) {
        if (auto self = weak.lock()) self->fetch();
    });
}

void CurrentSongFetcher::fetch() {
    SongFetchMethod method = currentFetchMethod_;
    if (!polls(method)) return;
    if (!station_ || !url_) return;
    // A tick while the previous poll still waits for its page is skipped.
    if (pollInFlight_) return;
    // With a tick every 10 s, a poll begun at 10 s whose page takes 25 s makes the ticks at 20 and
    // 30 do nothing; the one at 40 fetches again.
    pollInFlight_ = true;
    StationRef station = station_;
    StreamAddress url = url_;
    std::weak_ptr<CurrentSongFetcher> weak = weak_from_this();
    auto fetchPage = fetchPage_;
    runWorker([weak, station, url, method, fetchPage] {
        std::optional<std::string> song = songFor(method, *url, fetchPage);
        postToMain([weak, station, url, song] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before the stillHolds check: the flag belongs to the poller, not to one
            // station, so an outdated answer that left it set would block every later poll for the
            // new station.
            self->pollInFlight_ = false;
            // A poll that finds no song leaves the last one on the station and keeps the method;
            // it does not start a new probe.
            if (!song || !self->stillHolds(station, url)) return;
            self->parseSongStringAndRefreshInfo(*song);
        });
    });
}

CurrentSongFetcher::PageReading CurrentSongFetcher::readPage(SongFetchMethod method, const std::string& url,
                                                             const PageFetcher& fetchPage) {
    // Braced initialisers are evaluated left to right, so has_value() is read before the text is
    // moved out.
    auto bySong = [](std::optional<std::string> song) { return PageReading{song.has_value(), std::move(song)}; };
    switch (method) {
    case SongFetchMethodShoutcast: {
        std::string page = fetchPage(ShoutcastStatusPage::pageURL(url));
        if (page.empty()) return {};
        return bySong(ShoutcastStatusPage::songFromPage(page));
    }
    case SongFetchMethodIcecast: {
        auto pageURL = IcecastStatusPage::pageURL(url);
        if (!pageURL) return {};
        std::string page = fetchPage(*pageURL);
        if (page.empty()) return {};
        return bySong(IcecastStatusPage::songFromPage(page));
    }
    case SongFetchMethodIcecastJson: {
        auto pageURL = IcecastJsonStatusPage::pageURL(url);
        auto mount = IcecastJsonStatusPage::mountOf(url);
        if (!pageURL || !mount) return {};
        std::string page = fetchPage(*pageURL);
        if (page.empty()) return {};
        auto status = IcecastJsonStatusPage::mountStatusFromPage(page, *mount);
        // A listed mount without a title gives works = true and no song: the probe still picks
        // this kind, and later polls can deliver the first title.
        return {status.listed, std::move(status.song)};
    }
    default:
        return {};
    }
}

std::optional<std::string> CurrentSongFetcher::songWithShoutCastForURL(const std::string& url) const {
    return songFor(SongFetchMethodShoutcast, url, fetchPage_);
}

std::optional<std::string> CurrentSongFetcher::songWithIceCastForURL(const std::string& url) const {
    return songFor(SongFetchMethodIcecast, url, fetchPage_);
}

std::optional<std::string> CurrentSongFetcher::songWithIceCastJsonForURL(const std::string& url) const {
    return songFor(SongFetchMethodIcecastJson, url, fetchPage_);
}

std::optional<std::pair<std::string, std::string>> CurrentSongFetcher::splitSongString(const std::string& text) {
    // Nothing left once the leading separator is gone: no song to show.
    if (text.empty() || text == " - ") return std::nullopt;
    return splitSongText(text);
}

void CurrentSongFetcher::parseSongStringAndRefreshInfo(const std::string& text) {
    auto split = splitSongString(text);
    // Text that yields no split leaves the station's current artist and title untouched.
    if (!split || !station_) return;
    station_->updateArtist(split->first, split->second);
}

}  // namespace kvn
