#include "engine/PlayerHandler.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/Station.h"
#include "core/UiHooks.h"
#include "engine/FormatProbe.h"
#include "engine/ListeningAlert.h"
#include "engine/Player.h"
#include "engine/PlaylistParser.h"
#include "engine/UniPlayer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/ThreadSet.h"

namespace kvn {

namespace {

constexpr double kRetryDelay = 1.0;       // between a failure and the restart
constexpr int kMaxRetries = 6;
constexpr double kStopHandshakeTimeout = 10.0;   // a stop's wait for the resolving request

// Module state. Every read and write under facadeLock; the lock is never held
// across a fetch, a probe, an engine call or a wait.
struct Facade {
    std::mutex facadeLock;
    std::condition_variable stateChanged;   // with facadeLock: the stop handshake's wait
    std::shared_ptr<PlayerProtocol> currentPlayer;
    std::string currentURL;
    std::shared_ptr<Player> cachedPlayer;
    std::shared_ptr<UniPlayer> cachedUniPlayer;
    PlayerState handlerState = PlayerStateIdle;
    bool retrying = false;
    int retryCount = 0;
    uint32_t fileTypeHint = FileTypeHintNone;
    // Generation of the latest play request; work of older ones is dropped.
    uint64_t generation = 0;
    // The latest play request is still resolving (no engine chosen yet).
    bool requestInFlight = false;
    // Bumped to cancel a pending retry or final-failure timer.
    uint64_t retryToken = 0;
    // Held by a play request from choosing its engine until it is published,
    // so a cached engine is never given its address by two requests at once.
    // Taken before facadeLock or an engine's lock, never while holding one.
    std::mutex engineChoiceLock;
};

Facade& F() {
    static Facade* f = new Facade();   // lives for the process
    return *f;
}

// The play requests' resolution threads. Never destroyed: shutdown() joins them.
ThreadSet& requestThreads() {
    static ThreadSet& threads = ThreadSet::processWide();
    return threads;
}

const char* const kErrorKeys[24] = {
    "AS_NO_ERROR_STRING",
    "AS_NETWORK_CONNECTION_FAILED_STRING",
    "AS_FILE_STREAM_GET_PROPERTY_FAILED_STRING",
    "AS_FILE_STREAM_SEEK_FAILED_STRING",
    "AS_FILE_STREAM_PARSE_BYTES_FAILED_STRING",
    "AS_FILE_STREAM_OPEN_FAILED_STRING",
    "AS_FILE_STREAM_CLOSE_FAILED_STRING",
    "AS_AUDIO_DATA_NOT_FOUND_STRING",
    "AS_AUDIO_QUEUE_CREATION_FAILED_STRING",
    "AS_AUDIO_QUEUE_BUFFER_ALLOCATION_FAILED_STRING",
    "AS_AUDIO_QUEUE_ENQUEUE_FAILED_STRING",
    "AS_AUDIO_QUEUE_ADD_LISTENER_FAILED_STRING",
    "AS_AUDIO_QUEUE_REMOVE_LISTENER_FAILED_STRING",
    "AS_AUDIO_QUEUE_START_FAILED_STRING",
    "AS_AUDIO_QUEUE_DISPOSE_FAILED_STRING",   // 14 shares the key of 16
    "AS_AUDIO_QUEUE_BUFFER_MISMATCH_STRING",
    "AS_AUDIO_QUEUE_DISPOSE_FAILED_STRING",
    "AS_AUDIO_QUEUE_STOP_FAILED_STRING",
    "AS_AUDIO_QUEUE_FLUSH_FAILED_STRING",
    "AS_AUDIO_STREAMER_FAILED_STRING",
    "AS_GET_AUDIO_TIME_FAILED_STRING",
    "AS_AUDIO_BUFFER_TOO_SMALL_STRING",
    "AS_AUDIO_COULD_NOT_FIND_CODEC",
    "AS_AUDIO_COULD_NOT_OPEN_CODEC",
};

void showFacadeAlert(const std::string& message) { showListeningAlert(message, 101); }

// Runs an engine operation on the main loop and waits for it.
void onMainAndWait(const std::function<void()>& f) {
    if (isMainThread()) f();
    else runOnMainAndWait(f);
}

void setStateLocked(Facade& f, PlayerState s, std::unique_lock<std::mutex>& lk) {
    f.handlerState = s;
    f.stateChanged.notify_all();
    lk.unlock();
    const void* obj = PlayerHandler::notificationObject();
    postToMain([obj] { NotificationCenter::defaultCenter().post(ASStatusChangedNotification, obj); });
    lk.lock();
}

// The play-request thread.
void playRequest(uint64_t gen, std::string url) {
    Facade& f = F();
    FormatProbe::dropProbedStream();   // an earlier request's connection is nobody's now
    {
        std::unique_lock<std::mutex> lk(f.facadeLock);
        if (gen != f.generation) return;
        f.currentPlayer.reset();
        if (f.handlerState != PlayerStateStopping) setStateLocked(f, PlayerStateIdle, lk);
    }
    std::optional<std::string> resolved = PlaylistParser::checkAndParse(url);
    {
        std::unique_lock<std::mutex> lk(f.facadeLock);
        // A newer request came while the playlist was fetched: this one is
        // stale and ends here, before it probes an address nobody wants.
        if (gen != f.generation) return;
        if (!resolved) {
            f.requestInFlight = false;
            setStateLocked(f, PlayerStateStopped, lk);
            lk.unlock();
            postToMain([] { showFacadeAlert(strings::localized("alertPlayerEmptyURL")); });
            return;
        }
    }
    uint32_t hint = FormatProbe::determineFormat(*resolved);
    std::shared_ptr<PlayerProtocol> engine;
    std::unique_lock<std::mutex> choice(f.engineChoiceLock);
    {
        std::unique_lock<std::mutex> lk(f.facadeLock);
        if (gen != f.generation) return;   // a newer request owns the shared state now
        if (hint == FileTypeHintNone) {
            if (!f.cachedUniPlayer) f.cachedUniPlayer = std::make_shared<UniPlayer>();
            engine = f.cachedUniPlayer;
        } else {
            if (!f.cachedPlayer) f.cachedPlayer = std::make_shared<Player>();
            engine = f.cachedPlayer;
        }
    }
    // The engine gets its address before it is published: whoever reads the
    // current engine reads this request's address, never the last one's.
    engine->setUrl(*resolved);
    std::unique_lock<std::mutex> lk(f.facadeLock);
    choice.unlock();
    if (gen != f.generation) return;
    f.currentURL = *resolved;
    f.fileTypeHint = hint;
    f.currentPlayer = engine;
    f.requestInFlight = false;
    if (f.handlerState == PlayerStateStopping) {
        // A stop waits for this request: acknowledge and start nothing.
        setStateLocked(f, PlayerStateStopped, lk);
        return;
    }
    lk.unlock();
    postToMain([gen, engine] {
        {
            std::lock_guard<std::mutex> l(F().facadeLock);
            if (gen != F().generation || F().currentPlayer != engine) return;
        }
        engine->play();
    });
}

// The stop handshake for a play request that has no engine yet.
void stopHandler() {
    Facade& f = F();
    std::unique_lock<std::mutex> lk(f.facadeLock);
    if (f.handlerState == PlayerStateStopped) return;
    // Nothing is being resolved: there is nobody to acknowledge, so don't wait.
    if (!f.requestInFlight) return;
    setStateLocked(f, PlayerStateStopping, lk);
    f.stateChanged.wait_for(lk, std::chrono::duration<double>(kStopHandshakeTimeout),
                            [&] { return f.handlerState == PlayerStateStopped || !f.requestInFlight; });
}

// Stops the engine in use (or the pending request); shared by stop() and the retry cycle.
void stopInternal() {
    Facade& f = F();
    std::shared_ptr<PlayerProtocol> p;
    {
        std::lock_guard<std::mutex> lk(f.facadeLock);
        p = f.currentPlayer;
    }
    if (p) onMainAndWait([p] { p->stop(); });
    else stopHandler();
    PlayerHandler::setState(PlayerStateStopped);
}

void retry(uint64_t gen, uint64_t token);

void scheduleRetry(uint64_t gen, uint64_t token) {
    postToMain([gen, token] { retry(gen, token); });
}

// Main loop: one restart of the stream engine, kRetryDelay after the failure.
void retry(uint64_t gen, uint64_t token) {
    Facade& f = F();
    {
        std::lock_guard<std::mutex> lk(f.facadeLock);
        if (gen != f.generation || token != f.retryToken) return;
        f.retryCount++;
    }
    // A one-shot timer, not a sleep: the main loop keeps running meanwhile.
    RunLoop::main().scheduleTimer(kRetryDelay, false, [gen, token](Timer&) {
        Facade& f = F();
        {
            std::lock_guard<std::mutex> lk(f.facadeLock);
            if (gen != f.generation || token != f.retryToken) return;
        }
        stopInternal();
        std::shared_ptr<Player> np = std::make_shared<Player>();
        std::string url;
        {
            std::lock_guard<std::mutex> lk(f.facadeLock);
            if (gen != f.generation || token != f.retryToken) return;
            url = f.currentURL;
        }
        // The new engine gets its address before it is published, so it is
        // never read as the current one without it.
        np->setUrl(url);
        {
            std::lock_guard<std::mutex> lk(f.facadeLock);
            if (gen != f.generation || token != f.retryToken) return;
            f.cachedPlayer = np;
            f.currentPlayer = np;
        }
        postToMain([gen, np] {
            {
                std::lock_guard<std::mutex> l(F().facadeLock);
                if (gen != F().generation || F().currentPlayer != np) return;
            }
            np->play();
        });
    });
}

}  // namespace

// ---- Class operations ------------------------------------------------------

bool PlayerHandler::playURL(const std::string& urlIn) {
    NotificationCenter::defaultCenter().post(PlayerStreamChangedNotification, nullptr);
    if (urlIn.empty()) return false;
    std::string url = urlIn;
    if (url.rfind("mms", 0) == 0) {
        if (auto ls = hooks::listeningScreen())
            if (auto st = ls->station()) st->setEnableBackgroundMode(false);
        if (url.rfind("mmsh", 0) != 0) url = "mmsh" + url.substr(3);
    }
    uint64_t gen;
    {
        Facade& f = F();
        std::lock_guard<std::mutex> lk(f.facadeLock);
        f.currentURL = url;
        gen = ++f.generation;
        f.requestInFlight = true;
        // A new request ends the old one's retry cycle.
        f.retryToken++;
        f.retrying = false;
        f.retryCount = 0;
    }
    if (!requestThreads().start([gen, url] { playRequest(gen, url); })) {
        std::unique_lock<std::mutex> lk(F().facadeLock);
        if (gen == F().generation) {
            F().requestInFlight = false;
            setStateLocked(F(), PlayerStateStopped, lk);
        }
    }
    return true;
}

bool PlayerHandler::pause() {
    Facade& f = F();
    std::shared_ptr<PlayerProtocol> p;
    {
        std::lock_guard<std::mutex> lk(f.facadeLock);
        p = f.currentPlayer;
        if (p && f.retrying) {
            if (f.retryCount <= 4) f.retryCount = kMaxRetries;   // the next failure is final
            return false;
        }
    }
    if (!p) {
        stopHandler();
        setState(PlayerStatePaused);
        return true;
    }
    onMainAndWait([p] { p->pause(); });
    setState(PlayerStatePaused);
    return true;
}

bool PlayerHandler::resume() {
    Facade& f = F();
    std::shared_ptr<PlayerProtocol> p;
    std::string url;
    {
        std::lock_guard<std::mutex> lk(f.facadeLock);
        p = f.currentPlayer;
        url = f.currentURL;
    }
    if (p) {
        onMainAndWait([p] { p->resume(); });
    } else if (!playURL(url)) {
        return false;
    }
    setState(PlayerStatePlaying);
    return true;
}

void PlayerHandler::stop() {
    {
        Facade& f = F();
        std::lock_guard<std::mutex> lk(f.facadeLock);
        f.retryToken++;   // a pending restart must not bring the stream back
        f.retrying = false;
        f.retryCount = 0;
    }
    FormatProbe::dropProbedStream();
    stopInternal();
}

PlayerState PlayerHandler::state() {
    Facade& f = F();
    std::shared_ptr<PlayerProtocol> p;
    PlayerState s;
    {
        std::lock_guard<std::mutex> lk(f.facadeLock);
        p = f.currentPlayer;
        s = f.handlerState;
    }
    return p ? p->state() : s;
}

bool PlayerHandler::isPlaying() {
    auto p = player();
    return p && p->isPlaying();
}

std::string PlayerHandler::url() {
    auto p = player();
    return p ? p->url() : std::string();
}

std::shared_ptr<PlayerProtocol> PlayerHandler::player() {
    std::lock_guard<std::mutex> lk(F().facadeLock);
    return F().currentPlayer;
}

uint32_t PlayerHandler::fileTypeHint() {
    std::lock_guard<std::mutex> lk(F().facadeLock);
    return F().fileTypeHint;
}

AudioStreamBasicDescription PlayerHandler::audioFormat() {
    auto p = player();
    return p ? p->audioFormat() : AudioStreamBasicDescription{};
}

std::string PlayerHandler::keyForErrorCode(int code) {
    if (code < 0 || code > 23) code = PlayerErrorStreamerFailed;
    return kErrorKeys[code];
}

std::string PlayerHandler::stringForErrorCode(int code) { return strings::localized(keyForErrorCode(code)); }

void PlayerHandler::handleError(const PlayerProtocol* engine) {
    Facade& f = F();
    uint64_t gen, token;
    std::shared_ptr<PlayerProtocol> failed;
    bool giveUp = false;
    {
        std::lock_guard<std::mutex> lk(f.facadeLock);
        if (!engine || f.currentPlayer.get() != engine) return;   // an engine of an older request
        failed = f.currentPlayer;
        gen = f.generation;
        token = f.retryToken;
        if (!f.retrying) {
            f.retrying = true;
        } else if (f.retryCount >= kMaxRetries) {
            f.retrying = false;
            f.retryCount = 0;
            giveUp = true;
        }
    }
    if (!giveUp) {
        scheduleRetry(gen, token);
        return;
    }
    RunLoop::main().scheduleTimer(kRetryDelay, false, [gen, token, failed](Timer&) {
        Facade& f = F();
        {
            std::lock_guard<std::mutex> lk(f.facadeLock);
            if (gen != f.generation || token != f.retryToken || f.currentPlayer != failed) return;
        }
        // The text first: the engine's stop clears its code.
        std::string message = strings::localized(stringForErrorCode(failed->errorCode()), "Errors");
        stopInternal();
        {
            std::unique_lock<std::mutex> lk(f.facadeLock);
            if (gen != f.generation) return;
            f.cachedPlayer = std::make_shared<Player>();
            f.currentPlayer.reset();
        }
        setState(PlayerStateStopped);
        showFacadeAlert(message);
    });
}

void PlayerHandler::stopRetrying(const PlayerProtocol* engine) {
    Facade& f = F();
    std::lock_guard<std::mutex> lk(f.facadeLock);
    if (!engine || f.currentPlayer.get() != engine) return;
    f.retrying = false;
    f.retryCount = 0;
}

void PlayerHandler::setState(PlayerState s) {
    Facade& f = F();
    std::unique_lock<std::mutex> lk(f.facadeLock);
    setStateLocked(f, s, lk);
}

const void* PlayerHandler::notificationObject() {
    static const char token = 0;
    return &token;
}

void PlayerHandler::resetForTesting() {
    Facade& f = F();
    std::shared_ptr<PlayerProtocol> p;
    {
        std::lock_guard<std::mutex> lk(f.facadeLock);
        p = f.currentPlayer;
        f.generation++;
        f.retryToken++;
    }
    if (p) onMainAndWait([p] { p->stop(); });
    std::lock_guard<std::mutex> lk(f.facadeLock);
    f.currentPlayer.reset();
    f.currentURL.clear();
    f.cachedPlayer.reset();
    f.handlerState = PlayerStateIdle;
    f.retrying = false;
    f.retryCount = 0;
    f.fileTypeHint = FileTypeHintNone;
    f.requestInFlight = false;
}

void PlayerHandler::shutdown() {
    Facade& f = F();
    std::shared_ptr<PlayerProtocol> p;
    {
        std::lock_guard<std::mutex> lk(f.facadeLock);
        p = f.currentPlayer;
        f.generation++;   // a request still resolving starts nothing
        f.retryToken++;   // nor does a pending restart
        f.retrying = false;
        f.requestInFlight = false;
    }
    if (p) p->stop();
    requestThreads().joinAll();
    Player::joinThreads();
    UniPlayer::joinThreads();
    // The last references to the engines, released here on the main thread.
    std::shared_ptr<Player> cached;
    std::shared_ptr<UniPlayer> cachedUni;
    {
        std::lock_guard<std::mutex> lk(f.facadeLock);
        f.currentPlayer.reset();
        cached = std::move(f.cachedPlayer);
        cachedUni = std::move(f.cachedUniPlayer);
        f.handlerState = PlayerStateStopped;
    }
    p.reset();
    cached.reset();
    cachedUni.reset();
}

}  // namespace kvn
