#include "engine/CurrentSongFetcher.h"

#include <atomic>
#include <thread>

#include "core/Connector.h"
#include "engine/PlaylistParser.h"
#include "engine/SongText.h"
#include "engine/StatusPages.h"
#include "platform/foundation/ThreadSet.h"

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
      resolve_([](const std::string& url) { return PlaylistParser::checkAndParse(url); }) {}

CurrentSongFetcher::~CurrentSongFetcher() { stopTimer(); }

int CurrentSongFetcher::workersRunning() { return gWorkers.load(); }

void CurrentSongFetcher::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void CurrentSongFetcher::runWorker(std::function<void()> work) {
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
    StationRef station = station_;
    StreamAddress url = url_;
    std::weak_ptr<CurrentSongFetcher> weak = weak_from_this();
    auto fetchPage = fetchPage_;
    auto resolve = resolve_;
    runWorker([weak, station, url, fetchPage, resolve] {
        auto resolved = resolve(*url);
        if (!resolved) return;   // the method stays none
        // Only the status-page helpers are used here: nothing of the poller
        // is touched off the main loop.
        SongFetchMethod method = SongFetchMethodNone;
        std::optional<std::string> song;
        for (SongFetchMethod m : {SongFetchMethodShoutcast, SongFetchMethodIcecast, SongFetchMethodIcecastJson}) {
            song = songFor(m, *resolved, fetchPage);
            if (song) {
                method = m;
                break;
            }
        }
        if (method == SongFetchMethodNone) return;
        postToMain([weak, station, url, resolved = *resolved, method, song = *song] {
            auto self = weak.lock();
            if (!self || !self->stillHolds(station, url)) return;   // a newer station or address
            self->url_ = resolved == *url ? url : std::make_shared<const std::string>(resolved);
            self->currentFetchMethod_ = method;
            self->parseSongStringAndRefreshInfo(song);
            if (self->active_) self->startFetching();
        });
    });
}

void CurrentSongFetcher::startFetching() {
    if (!active_) return;
    stopTimer();   // never more than one timer
    std::weak_ptr<CurrentSongFetcher> weak = weak_from_this();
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
            self->pollInFlight_ = false;
            if (!song || !self->stillHolds(station, url)) return;
            self->parseSongStringAndRefreshInfo(*song);
        });
    });
}

std::optional<std::string> CurrentSongFetcher::songFor(SongFetchMethod method, const std::string& url,
                                                       const PageFetcher& fetchPage) {
    switch (method) {
    case SongFetchMethodShoutcast: {
        std::string page = fetchPage(ShoutcastStatusPage::pageURL(url));
        if (page.empty()) return std::nullopt;
        return ShoutcastStatusPage::songFromPage(page);
    }
    case SongFetchMethodIcecast: {
        auto pageURL = IcecastStatusPage::pageURL(url);
        if (!pageURL) return std::nullopt;
        std::string page = fetchPage(*pageURL);
        if (page.empty()) return std::nullopt;
        return IcecastStatusPage::songFromPage(page);
    }
    case SongFetchMethodIcecastJson: {
        auto pageURL = IcecastJsonStatusPage::pageURL(url);
        auto mount = IcecastJsonStatusPage::mountOf(url);
        if (!pageURL || !mount) return std::nullopt;
        std::string page = fetchPage(*pageURL);
        if (page.empty()) return std::nullopt;
        return IcecastJsonStatusPage::songFromPage(page, *mount);
    }
    default:
        return std::nullopt;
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
    if (!split || !station_) return;
    station_->updateArtist(split->first, split->second);
}

}  // namespace kvn
