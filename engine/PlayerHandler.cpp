#include "engine/PlayerHandler.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/AppCore.h"
#include "core/Station.h"
#include "core/UiHooks.h"
#include "engine/ListeningAlert.h"
#include "engine/Player.h"
#include "engine/PlaylistParser.h"
#include "engine/UniPlayer.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/net/ReadStream.h"

namespace kvn {

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.0.5) Gecko/2008120122 Firefox/3.0.5";
constexpr double kRetryDelay = 1.0;       // between a failure and the restart
constexpr int kMaxRetries = 6;
constexpr double kProbeSeconds = 10.0;    // the whole type probe
constexpr size_t kMaxIcyHead = 16 * 1024; // an ICY head longer than this is not a head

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
    double stopHandshakeTimeout = 10.0;
};

Facade& F() {
    static Facade* f = new Facade();   // lives for the process
    return *f;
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

void countTraffic(long n) {
    if (n <= 0) return;
    if (auto core = AppCore::existing()) core->updateCurrentSessionTraffic(n);
}

void showFacadeAlert(const std::string& message) { showListeningAlert(message, 101); }

// Runs an engine operation on the main loop and waits for it.
void onMainAndWait(const std::function<void()>& f) {
    if (isMainThread()) f();
    else runOnMainAndWait(f);
}

uint32_t fileTypeIDForContentType(const std::string& t) {
    if (t == "mpeg") return fourCC("MPG3");
    if (t == "aacp") return fourCC("adts");
    return FileTypeHintNone;
}

uint32_t fileTypeForExtension(const std::string& ext) {
    static const std::pair<const char*, const char*> table[] = {
        {"mp3", "MPG3"}, {"wav", "WAVE"}, {"aifc", "AIFC"}, {"aiff", "AIFF"},
        {"m4a", "m4af"}, {"mp4", "mp4f"}, {"caf", "caff"},  {"aac", "adts"},
    };
    for (auto& e : table)
        if (ext == e.first) {
            const char* c = e.second;
            return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
                   (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
        }
    return FileTypeHintNone;
}

std::string trimLine(const std::string& s) {
    size_t b = 0, e = s.size();
    auto sp = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (b < e && sp(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && sp(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Blocking read of up to max bytes from a stream driven on this thread.
long readBlocking(ReadStream& s, uint8_t* buf, size_t max, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        long n = s.read(buf, max);
        if (n != 0) return n;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        bool alive = s.runFor(std::min(0.25, std::max(0.0, left)));
        if (!alive && !s.hasBytesAvailable()) {
            long last = s.read(buf, max);
            return last;   // 0 at the end, -1 after an error
        }
    }
}

// The reply head of an "ICY" reply read as body bytes, bounded in size and time.
std::optional<std::string> dataForStream(ReadStream& s, std::chrono::steady_clock::time_point deadline) {
    std::string got;
    bool icy = false;
    uint8_t buf[1024];
    for (;;) {
        long n = readBlocking(s, buf, sizeof buf, deadline);
        if (n <= 0) return icy ? std::optional<std::string>(got) : std::nullopt;
        countTraffic(n);
        got.append(reinterpret_cast<const char*>(buf), size_t(n));
        bool ascii = true;
        for (unsigned char c : got)
            if (c >= 0x80) {
                ascii = false;
                break;
            }
        if (!ascii || got.rfind("ICY", 0) != 0) {
            if (!icy) return std::nullopt;   // a plain reply ends the probe after its first read
            // The head stopped decoding as text: take what was gathered as the head.
            return got;
        }
        icy = true;
        size_t pos = 0;
        while (pos < got.size()) {
            size_t nl = got.find_first_of("\r\n", pos);
            if (nl == std::string::npos) break;
            size_t end = nl + 1;
            if (got[nl] == '\r' && end < got.size() && got[end] == '\n') ++end;
            if (trimLine(got.substr(pos, nl - pos)).empty()) return got.substr(0, end);
            pos = end;
        }
        if (got.size() >= kMaxIcyHead) return got;   // no end of head: give up reading
    }
}

uint32_t requestStreamType(const std::string& url) {
    ReadStream::Options o;
    o.url = url;
    o.headers.emplace_back("User-Agent", kUserAgent);
    o.connectTimeoutSeconds = kProbeSeconds;
    o.stallSeconds = kProbeSeconds;
    ReadStream s(o);
    if (!s.setShouldAutoredirect(true) || !s.open()) return FileTypeHintNone;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(kProbeSeconds));
    std::optional<std::string> icyHead = dataForStream(s, deadline);
    uint32_t result = FileTypeHintNone;
    if (auto ct = s.header("Content-Type")) {
        size_t a = ct->find("audio/");
        if (a != std::string::npos) result = fileTypeIDForContentType(ct->substr(a + 6));
    }
    if (result == FileTypeHintNone && icyHead) {
        std::string text = *icyHead;
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t nl = text.find_first_of("\r\n", pos);
            std::string line = trimLine(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
            if (lower(line).rfind("content-type", 0) == 0) {
                size_t c = line.find(':');
                std::string v = c == std::string::npos ? std::string() : line.substr(c + 1);
                size_t a = v.find("audio/");
                if (a != std::string::npos) result = fileTypeIDForContentType(v.substr(a + 6));
            }
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
    }
    s.close();
    return result;
}

uint32_t determineFormat(const std::string& url) {
    uint32_t hint = fileTypeForExtension(PlaylistParser::pathExtension(url));
    if (hint == FileTypeHintNone) hint = requestStreamType(url);
    return hint;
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
    {
        std::unique_lock<std::mutex> lk(f.facadeLock);
        if (gen != f.generation) return;
        f.currentPlayer.reset();
        if (f.handlerState != PlayerStateStopping) setStateLocked(f, PlayerStateIdle, lk);
    }
    std::optional<std::string> resolved = PlaylistParser::checkAndParse(url);
    if (!resolved) {
        std::unique_lock<std::mutex> lk(f.facadeLock);
        if (gen != f.generation) return;
        f.requestInFlight = false;
        setStateLocked(f, PlayerStateStopped, lk);
        lk.unlock();
        postToMain([] { showFacadeAlert(strings::localized("alertPlayerEmptyURL")); });
        return;
    }
    uint32_t hint = determineFormat(*resolved);
    std::shared_ptr<PlayerProtocol> engine;
    {
        std::unique_lock<std::mutex> lk(f.facadeLock);
        if (gen != f.generation) return;   // a newer request owns the shared state now
        f.currentURL = *resolved;
        f.fileTypeHint = hint;
        if (hint == FileTypeHintNone) {
            if (!f.cachedUniPlayer) f.cachedUniPlayer = std::make_shared<UniPlayer>();
            engine = f.cachedUniPlayer;
        } else {
            if (!f.cachedPlayer) f.cachedPlayer = std::make_shared<Player>();
            engine = f.cachedPlayer;
        }
        f.currentPlayer = engine;
    }
    engine->setUrl(*resolved);
    std::unique_lock<std::mutex> lk(f.facadeLock);
    if (gen != f.generation) return;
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
    f.stateChanged.wait_for(lk, std::chrono::duration<double>(f.stopHandshakeTimeout),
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
            f.cachedPlayer = np;
            f.currentPlayer = np;
            url = f.currentURL;
        }
        np->setUrl(url);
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
    std::thread(playRequest, gen, url).detach();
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

bool PlayerHandler::retrying() {
    std::lock_guard<std::mutex> lk(F().facadeLock);
    return F().retrying;
}

int PlayerHandler::retryCount() {
    std::lock_guard<std::mutex> lk(F().facadeLock);
    return F().retryCount;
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
    f.stopHandshakeTimeout = 10.0;
}

void PlayerHandler::setStopHandshakeTimeoutForTesting(double seconds) {
    std::lock_guard<std::mutex> lk(F().facadeLock);
    F().stopHandshakeTimeout = seconds;
}

}  // namespace kvn
