/*
 * Plays a network audio stream: bytes read from a connection go through a parser, whose packets
 * are packed into a ring of buffers and handed to an audio queue. Each run does this on its own
 * engine thread, while the queue returns buffers and reports starting and stopping on another. The
 * state guarded by engineLock_ ties them to the controls. What a run owns sits in a Run, compared
 * with the current one so that late calls of an old run leave a new one alone. A run ends with
 * endRun, which stopInternal waits for.
 */
#include "engine/Player.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/AppCore.h"
#include "core/UiHooks.h"
#include "engine/FormatProbe.h"
#include "engine/ListeningAlert.h"
#include "engine/PlayerHandler.h"
#include "engine/Recorder.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/ThreadSet.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioQueue.h"
#include "platform/media/AudioSession.h"
#include "platform/net/ReadStream.h"

namespace kvn {

// Everything one run owns. Created by start(), used by that run's engine
// thread and the queue's thread; released when the last of them lets go.
struct Player::Run {
    uint64_t id = 0;
    // Engine thread only (and the clean-up).
    std::unique_ptr<AudioFileStream> parser;
    std::unique_ptr<ReadStream> stream;   // guarded by streamMutex for wakeup()
    std::mutex streamMutex;
    bool discontinuous = false;           // guarded by engineLock_
    int64_t dataOffset = 0;               // guarded by engineLock_

    // Created when the parser is ready; guarded by engineLock_ (disposed outside it).
    std::unique_ptr<AudioQueue> queue;
    AudioQueueBufferRef buffers[kNumAQBufs] = {};
    int buffersAllocated = 0;
    AudioStreamPacketDescription packetDescs[kAQMaxPacketDescs];
    unsigned fillBufferIndex = 0;         // guarded by engineLock_
    unsigned bytesFilled = 0;             // guarded by engineLock_
    unsigned packetsFilled = 0;           // guarded by engineLock_

    // Separate from engineLock_, so the queue's thread can return a buffer without waiting for the
    // engine's state. Where both are held, engineLock_ is taken first.
    std::mutex queueBuffersMutex;
    std::condition_variable queueBufferReadyCondition;
    bool inuse[kNumAQBufs] = {};          // guarded by queueBuffersMutex
    int buffersUsed = 0;                  // guarded by queueBuffersMutex
    // Set (under engineLock_) when the run is finishing; read by the free-buffer
    // wait, which holds only queueBuffersMutex.
    std::atomic<bool> finishing{false};

    std::vector<uint8_t> readBuf = std::vector<uint8_t>(kAQBufSize);

    // Gets the engine thread out of either place where it can block: the stream's run slice or the
    // wait for a free buffer. Set finishing first, or the waiter goes back to sleep.
    void wake() {
        {
            std::lock_guard<std::mutex> lk(streamMutex);
            if (stream) stream->wakeup();
        }
        // Taking the mutex closes the gap between a waiter's check of its predicate and its
        // falling asleep, in which a bare notify would be lost.
        std::lock_guard<std::mutex> lk(queueBuffersMutex);
        queueBufferReadyCondition.notify_all();
    }
};

namespace {
const char* fourccText(OSStatus err, char out[5]) {
    uint32_t v = uint32_t(err);
    for (int i = 0; i < 4; ++i) {
        char c = char((v >> (24 - 8 * i)) & 0xFF);
        out[i] = (c >= 32 && c < 127) ? c : '?';
    }
    out[4] = 0;
    return out;
}

void showEngineAlert(const std::string& message) { showListeningAlert(message, 0); }

// Every engine's runs. Never destroyed: joinThreads() ends them at quit.
ThreadSet& engineThreads() {
    static ThreadSet& threads = ThreadSet::processWide();
    return threads;
}
}  // namespace

void Player::joinThreads() { engineThreads().joinAll(); }

Player::Player() = default;

Player::~Player() {
    // The engine thread holds a strong reference while it runs, so no run is
    // going on here; what is left is the session listener.
    AudioSession::shared().removeListener(this);
}

void Player::setUrl(const std::string& url) {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    url_ = url;
}

std::string Player::url() const {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    return url_;
}

PlayerState Player::state() const {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    return state_;
}

PlayerErrorCode Player::errorCode() const {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    return errorCode_;
}

AudioStreamBasicDescription Player::audioFormat() const {
    std::lock_guard<std::mutex> lk(formatLock_);
    return audioFormat_;
}

bool Player::isPlaying() const { return state() == PlayerStatePlaying; }

PlayerStopReason Player::stopReason() const {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    return stopReason_;
}

void Player::setStateObserver(std::function<void(PlayerState)> observer) {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    stateObserver_ = std::move(observer);
}

void Player::setFileTypeHintOverride(uint32_t hint) {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    hintOverride_ = hint;
}

// Call with engineLock_ held. An error counts only outside Idle, because cleanUp returns to Idle
// with the code still set. Stream and parser handlers use this to drop late work.
bool Player::isFinishingLocked() const {
    return (errorCode_ != PlayerErrorNone && state_ != PlayerStateIdle) || state_ == PlayerStateStopping ||
           state_ == PlayerStateStopped;
}

bool Player::isFinishing() const {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    return isFinishingLocked();
}

// Narrower than isFinishing: Stopping keeps the loop alive, so that the queue can play out its
// last buffers before cleanUp disposes of it.
bool Player::runLoopShouldExit() const {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    return errorCode_ != PlayerErrorNone || state_ == PlayerStateStopped;
}

// Setting the same state again does nothing. The observer runs on the calling thread with
// engineLock_ held, whereas the notification goes out later from the main loop, when the state may
// have moved on.
void Player::setState(PlayerState s) {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    if (s == state_) return;
    state_ = s;
    if (s == PlayerStateStopping || s == PlayerStateStopped) {
        if (run_) {
            // An engine thread waiting for a free buffer holds only queueBuffersMutex and cannot
            // read state_; this flag and the notify release it.
            run_->finishing = true;
            std::lock_guard<std::mutex> qlk(run_->queueBuffersMutex);
            run_->queueBufferReadyCondition.notify_all();
        }
    }
    if (stateObserver_) stateObserver_(s);
    const void* obj = static_cast<const PlayerProtocol*>(this);
    postToMain([obj] { NotificationCenter::defaultCenter().post(ASStatusChangedNotification, obj); });
    if (s == PlayerStatePlaying) PlayerHandler::stopRetrying(this);
}

// ---- Main-loop operations --------------------------------------------------

void Player::play() {
    std::weak_ptr<Player> w = weak_from_this();
    postToMain([w] {
        if (auto p = w.lock()) p->start();
    });
}

// Only Idle lets a run begin; Stopped and Paused are turned into Idle first. No position is kept,
// so leaving Paused means a new connection.
void Player::start() {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    if (state_ == PlayerStateStopped || state_ == PlayerStatePaused) setState(PlayerStateIdle);
    if (state_ != PlayerStateIdle) return;   // a run is going on
    if (!isMainThread()) {
        logLine("Playback can only be started from the main thread.");
        return;
    }
    auto self = shared_from_this();
    auto run = std::make_shared<Run>();
    static std::atomic<uint64_t> nextRunId{1};
    run->id = nextRunId++;
    // From here on, callbacks of the previous run fail isCurrent. activeRunId_ is set before the
    // thread starts, so that a stopInternal coming right after has something to wait for.
    run_ = run;
    {
        std::lock_guard<std::mutex> rl(runMutex_);
        activeRunId_ = run->id;
    }
    setState(PlayerStateStartingThread);
    // The lambda keeps the engine and the run alive until startInternal returns. If no thread
    // could be started, endRun clears the mark, or stopInternal would wait its full time for
    // nothing.
    if (!engineThreads().start([self, run] { self->startInternal(run); })) {
        setState(PlayerStateIdle);
        endRun(run);
    }
}

// Ends the whole run, connection included, and then sets Paused. cleanUp sets Idle before endRun
// releases the wait, so unless the wait times out, Idle does not overwrite Paused.
void Player::pause() {
    pausedByInterruption_ = false;
    stopInternal();
    setState(PlayerStatePaused);
}

void Player::resume() {
    pausedByInterruption_ = false;
    setState(PlayerStateIdle);
    play();
}

void Player::stop() {
    pausedByInterruption_ = false;
    stopInternal();
}

// Ends the current run and waits for it, at most kStopWaitSeconds. With a queue in use the state
// goes through Stopping until the queue reports; otherwise Stopped is set directly for the run
// loop to see.
void Player::stopInternal() {
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        run = run_;
        bool withQueue = run && run->queue;
        if (withQueue && (state_ == PlayerStateWaitingForQueueStart || state_ == PlayerStatePlaying ||
                          state_ == PlayerStateBuffering || state_ == PlayerStatePaused)) {
            setState(PlayerStateStopping);
            stopReason_ = StopReasonUserAction;
            OSStatus e = run->queue->stop(true);
            if (e != noErr) {
                fail(run, PlayerErrorQueueStopFailed, e);
                return;
            }
        } else if (state_ != PlayerStateIdle) {
            setState(PlayerStateStopped);
            stopReason_ = StopReasonUserAction;
        }
    }
    if (run) {
        run->wake();
        // This function's hold on engineLock_ is gone by now, because the engine thread needs it
        // to finish. With run 7 already over, activeRunId_ is 0 or a newer id and the predicate
        // holds at once.
        std::unique_lock<std::mutex> rl(runMutex_);
        runCv_.wait_for(rl, std::chrono::duration<double>(kStopWaitSeconds),
                        [&] { return activeRunId_ != run->id; });
    }
    // Clears the old error, since a leftover code would make the next run count as finishing as
    // soon as it leaves Idle.
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    errorCode_ = PlayerErrorNone;
    err_ = 0;
}

void Player::handleInterruptionChangeToState(uint32_t interruptionState) {
    if (interruptionState == kAudioSessionBeginInterruption) {
        PlayerState s = state();
        // The range test depends on the order of the PlayerState values. The flag set below marks
        // this pause as one to undo; pause, resume and stop clear it, so a pause asked for
        // separately outlasts the interruption.
        if (s >= PlayerStateStartingThread && s <= PlayerStateBuffering) {
            stopInternal();
            setState(PlayerStatePaused);
            pausedByInterruption_ = true;
        }
    } else if (interruptionState == kAudioSessionEndInterruption) {
        if (pausedByInterruption_ && state() == PlayerStatePaused) {
            pausedByInterruption_ = false;
            setState(PlayerStateIdle);
            play();
        }
        pausedByInterruption_ = false;
    }
}

// ---- Errors ------------------------------------------------------------------

void Player::failWithErrorCode(PlayerErrorCode code, OSStatus err) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        run = run_;
    }
    fail(run, code, err);
}

// The first error wins, and later ones return early until stopInternal clears the code. An active
// queue is stopped here; in earlier states the code alone makes the run loop exit. Callers may
// hold engineLock_, so the handling is posted to the main loop.
void Player::fail(const std::shared_ptr<Run>& run, PlayerErrorCode code, OSStatus err) {
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        if (run && !isCurrent(run)) return;   // an older run: never touches the current one
        if (errorCode_ != PlayerErrorNone) return;
        errorCode_ = code;
        err_ = err;
        std::string text = PlayerHandler::stringForErrorCode(code);
        if (err != 0) {
            char cc[5];
            logLine("%s err: %s %d\n", text.c_str(), fourccText(err, cc), int(err));
        } else {
            logLine("%s", text.c_str());
        }
        if (state_ == PlayerStatePlaying || state_ == PlayerStateBuffering || state_ == PlayerStatePaused) {
            setState(PlayerStateStopping);
            stopReason_ = StopReasonError;
            if (run && run->queue) run->queue->stop(true);
        }
        if (run) run->finishing = true;
    }
    if (run) run->wake();
    std::weak_ptr<Player> w = weak_from_this();
    postToMain([w] {
        if (auto p = w.lock()) PlayerHandler::handleError(p.get());
    });
}

// ---- The engine thread -------------------------------------------------------

void Player::startInternal(std::shared_ptr<Run> run) {
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        // A stop may have come between start() and this point. Idle is set before endRun, so that
        // a waiting pause can set Paused afterwards.
        if (!isCurrent(run) || state_ != PlayerStateStartingThread) {
            if (isCurrent(run)) setState(PlayerStateIdle);
            endRun(run);
            return;
        }
    }
    // The engine that starts last hears the interruptions.
    std::weak_ptr<Player> w = weak_from_this();
    AudioSession::shared().initialize(this, [w](uint32_t s) {
        if (auto p = w.lock()) p->handleInterruptionChangeToState(s);
    });
    AudioSession::shared().setCategory(kAudioSessionCategory_MediaPlayback);
    AudioSession::shared().setActive(true);
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        if (isCurrent(run) && state_ == PlayerStateStartingThread) setState(PlayerStateWaitingForData);
    }
    if (openFileStream(run)) {
        bool work = true;
        do {
            work = run->stream->runFor(kRunLoopSlice);
            std::lock_guard<std::recursive_mutex> lk(engineLock_);
            if (!isCurrent(run)) break;
            if (!work && state_ == PlayerStateStopping) {
                // The stream has ended and the queue plays out what it holds:
                // the run goes on until the queue reports that it stopped.
                engineLock_.unlock();
                // lk owns the mutex, so it is let go by hand and taken back before lk's destructor
                // unlocks it. Sleeping with it held would keep the queue's listener from setting
                // Stopped.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                engineLock_.lock();
                // In a do-while, continue jumps to the condition, so work must be true again or
                // the loop would end before the queue has played out.
                work = true;
                continue;
            }
            int used;
            {
                std::lock_guard<std::mutex> qlk(run->queueBuffersMutex);
                used = run->buffersUsed;
            }
            // No buffer is with the queue, so it has run dry and is paused. enqueueBuffer starts
            // it again once kBuffersToStart buffers are in its hands.
            if (used == 0 && state_ == PlayerStatePlaying && run->queue) {
                OSStatus e = run->queue->pause();
                if (e != noErr) {
                    fail(run, PlayerErrorQueuePauseFailed, e);
                    break;
                }
                setState(PlayerStateBuffering);
            }
        } while (work && !runLoopShouldExit());
    }
    cleanUp(run);
}

// Takes the run apart on the engine thread. Stream and queue are first moved out under their
// locks, so other threads find either a live object or none, and the slow closing follows. Idle
// comes last, before endRun.
void Player::cleanUp(const std::shared_ptr<Run>& run) {
    std::unique_ptr<AudioQueue> queue;
    std::unique_ptr<ReadStream> stream;
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        {
            std::lock_guard<std::mutex> sl(run->streamMutex);
            stream = std::move(run->stream);
        }
        if (run->parser) {
            OSStatus e = run->parser->close();
            if (e != noErr) fail(run, PlayerErrorFileStreamCloseFailed, e);
            run->parser.reset();
        }
        queue = std::move(run->queue);
        run->finishing = true;
    }
    if (stream) stream->close();
    // Outside engineLock_: the queue's thread takes it in the running listener,
    // and disposing waits for that thread.
    if (queue) {
        queue->stop(true);
        OSStatus e = queue->dispose(true);
        if (e != noErr) fail(run, PlayerErrorQueueDisposeFailed, e);
        queue.reset();
    }
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        run->bytesFilled = 0;
        run->packetsFilled = 0;
        if (isCurrent(run)) {
            AudioSession::shared().setActive(false);
            setState(PlayerStateIdle);
        }
    }
    endRun(run);
}

void Player::endRun(const std::shared_ptr<Run>& run) {
    // Only this run's own mark is cleared: a newer run may have started.
    std::lock_guard<std::mutex> rl(runMutex_);
    if (activeRunId_ == run->id) {
        activeRunId_ = 0;
        runCv_.notify_all();
    }
}

bool Player::openFileStream(const std::shared_ptr<Run>& run) {
    std::string url;
    uint32_t hint;
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        if (run->parser || run->stream) {
            logLine("audioFileStream already initialized");
            return false;
        }
        url = url_;
        hint = hintOverride_ ? hintOverride_ : PlayerHandler::fileTypeHint();
    }
    std::weak_ptr<Run> wr = run;
    std::unique_ptr<AudioFileStream> parser;
    // The parser's callbacks run on the engine thread, which holds the engine, so a bare this is
    // enough. The run owns the parser, so a strong reference to it here would form a cycle.
    OSStatus e = AudioFileStream::open(
        [this, wr](AudioFileStream&, uint32_t prop, uint32_t&) {
            if (auto r = wr.lock()) handlePropertyChangeForFileStream(r, prop);
        },
        [this, wr](const void* data, uint32_t nb, uint32_t np, const AudioStreamPacketDescription* d) {
            if (auto r = wr.lock()) handleAudioPackets(r, data, nb, np, d);
        },
        hint, parser);
    if (e != noErr) {
        fail(run, PlayerErrorFileStreamOpenFailed, e);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        run->parser = std::move(parser);
    }
    if (url.empty()) {
        fail(run, PlayerErrorNetworkConnectionFailed, 0);
        return false;
    }
    // The type probe that just asked this address hands over its connection
    // (the bytes it read put back), so the server starts us only once.
    std::unique_ptr<ReadStream> stream = FormatProbe::takeProbedStream(url);
    const bool adopted = stream != nullptr;
    // A connection taken over is already open, so only a new one gets options and open(). The two
    // failures shown as alerts bypass fail(), so they set no error code.
    if (!adopted) {
        ReadStream::Options o;
        o.url = url;
        stream = std::make_unique<ReadStream>(o);
        if (!stream->setShouldAutoredirect(true)) {
            showEngineAlert(strings::localized("Unable to configure network read stream.", "Errors"));
            return false;
        }
    }
    // https: libcurl verifies the certificate chain and the host name
    // (set in ReadStream for every https transfer).
    stream->setClient([this, wr](ReadStream&, ReadStream::Event ev) {
        if (auto r = wr.lock()) handleReadFromStream(r, ev);
    });
    if (!adopted && !stream->open()) {
        showEngineAlert(strings::localized("alertPlayerConnectToServerError"));
        return false;
    }
    // wake() reads the stream from other threads. One that came before this line found no stream,
    // and the loop in startInternal notices the stop after its first slice.
    std::lock_guard<std::mutex> sl(run->streamMutex);
    run->stream = std::move(stream);
    return true;
}

void Player::handleReadFromStream(const std::shared_ptr<Run>& run, uint32_t eventType) {
    if (eventType == ReadStream::kEventErrorOccurred) {
        fail(run, PlayerErrorAudioDataNotFound, 0);
        return;
    }
    if (eventType == ReadStream::kEventEndEncountered) {
        if (isFinishing()) return;
        bool partial;
        {
            std::lock_guard<std::recursive_mutex> lk(engineLock_);
            partial = run->bytesFilled > 0;
        }
        // The part-filled last buffer would otherwise not be heard. enqueueBuffer can block, so
        // run and state are checked again afterwards.
        if (partial) enqueueBuffer(run);
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        if (!isCurrent(run)) return;
        if (state_ == PlayerStateWaitingForData) {
            fail(run, PlayerErrorAudioDataNotFound, 0);
        } else if (!isFinishingLocked()) {
            if (run->queue) {
                OSStatus e = run->queue->flush();
                if (e != noErr) {
                    fail(run, PlayerErrorQueueFlushFailed, e);
                    return;
                }
                // Stopping is set before stop(false), which lets the queued buffers play out: the
                // listener turns only Stopping into Stopped, and in another state the report would
                // be lost.
                setState(PlayerStateStopping);
                stopReason_ = StopReasonEndOfStream;
                e = run->queue->stop(false);
                if (e != noErr) fail(run, PlayerErrorQueueFlushFailed, e);
            } else {
                setState(PlayerStateStopped);
                stopReason_ = StopReasonEndOfStream;
            }
        }
        return;
    }
    if (eventType != ReadStream::kEventHasBytesAvailable) return;
    long n;
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        if (isFinishingLocked() || !isCurrent(run) || !run->stream) return;
        n = run->stream->read(run->readBuf.data(), kAQBufSize);
    }
    if (n < 0) {
        fail(run, PlayerErrorAudioDataNotFound, 0);
        return;
    }
    if (n == 0) return;
    if (auto core = AppCore::existing()) core->updateCurrentSessionTraffic(n);
    bool disc;
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        disc = run->discontinuous;
    }
    // Called without engineLock_, because it leads into enqueueBuffer, which may wait for the
    // queue to return a buffer. The lock is recursive, so an outer hold here would survive the
    // inner releases and block stop() and the queue's listener meanwhile.
    OSStatus e = run->parser->parseBytes(run->readBuf.data(), uint32_t(n),
                                         disc ? kAudioFileStreamParseFlag_Discontinuity : 0);
    if (e != noErr) fail(run, PlayerErrorFileStreamParseBytesFailed, e);
}

// The queue can only be built once the data format is known, so the whole output side (queue,
// listener, buffers, decoder cookie) is made at ReadyToProducePackets, once per run.
void Player::handlePropertyChangeForFileStream(const std::shared_ptr<Run>& run, uint32_t propertyID) {
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    if (isFinishingLocked() || !isCurrent(run)) return;
    if (propertyID == kAudioFileStreamProperty_ReadyToProducePackets) {
        run->discontinuous = true;
        if (run->queue) return;   // already set up for this run
        AudioStreamBasicDescription fmt;
        uint32_t size = sizeof(fmt);
        if (run->parser->getProperty(kAudioFileStreamProperty_DataFormat, &size, &fmt) != noErr) return;
        {
            std::lock_guard<std::mutex> fl(formatLock_);
            audioFormat_ = fmt;
        }
        std::weak_ptr<Run> wr = run;
        std::weak_ptr<Player> wp = weak_from_this();
        // These callbacks come on the queue's thread, which does not keep the engine alive, so
        // engine and run are both locked from weak pointers and a late call does nothing.
        OSStatus e = AudioQueue::newOutput(
            fmt,
            [wp, wr](AudioQueue&, AudioQueueBufferRef buf) {
                auto p = wp.lock();
                auto r = wr.lock();
                if (p && r) p->handleBufferComplete(r, buf);
            },
            run->queue);
        if (e != noErr) {
            fail(run, PlayerErrorQueueCreationFailed, e);
            return;
        }
        e = run->queue->addPropertyListener(kAudioQueueProperty_IsRunning, [wp, wr](AudioQueue&, uint32_t id) {
            auto p = wp.lock();
            auto r = wr.lock();
            if (p && r) p->handlePropertyChangeForQueue(r, id);
        });
        if (e != noErr) {
            fail(run, PlayerErrorQueueAddListenerFailed, e);
            return;
        }
        for (int i = 0; i < kNumAQBufs; ++i) {
            e = run->queue->allocateBuffer(kAQBufSize, &run->buffers[i]);
            if (e != noErr) {
                fail(run, PlayerErrorQueueBufferAllocationFailed, e);
                return;
            }
            run->buffersAllocated = i + 1;
        }
        uint32_t cookieSize = 0;
        bool writable = false;
        if (run->parser->getPropertyInfo(kAudioFileStreamProperty_MagicCookieData, &cookieSize, &writable) == noErr &&
            cookieSize > 0) {
            std::vector<uint8_t> cookie(cookieSize);
            if (run->parser->getProperty(kAudioFileStreamProperty_MagicCookieData, &cookieSize, cookie.data()) == noErr)
                run->queue->setProperty(kAudioQueueProperty_MagicCookie, cookie.data(), cookieSize);
        }
    } else if (propertyID == kAudioFileStreamProperty_DataOffset) {
        int64_t off = 0;
        uint32_t size = sizeof(off);
        OSStatus e = run->parser->getProperty(kAudioFileStreamProperty_DataOffset, &size, &off);
        if (e != noErr) fail(run, PlayerErrorFileStreamGetPropertyFailed, e);
        else run->dataOffset = off;
    }
}

// Copies parsed packets into the ring. With descriptions, a packet stays whole within one buffer;
// without them, bytes are cut wherever a buffer ends. engineLock_ is released around each
// enqueueBuffer.
void Player::handleAudioPackets(const std::shared_ptr<Run>& run, const void* data, uint32_t numberBytes,
                                uint32_t numberPackets, const AudioStreamPacketDescription* descs) {
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        if (isFinishingLocked() || !isCurrent(run)) return;
        run->discontinuous = false;
        if (!run->queue || run->buffersAllocated < kNumAQBufs) return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (descs) {
        Recorder& rec = Recorder::instance();
        if (rec.recordInProgress()) rec.savePackets(data, numberBytes, numberPackets, descs);
        for (uint32_t i = 0; i < numberPackets; ++i) {
            const uint32_t size = descs[i].mDataByteSize;
            const int64_t off = descs[i].mStartOffset;
            unsigned left;
            {
                std::lock_guard<std::recursive_mutex> lk(engineLock_);
                if (isFinishingLocked()) return;
                if (size > unsigned(kAQBufSize)) {
                    fail(run, PlayerErrorAudioBufferTooSmall, 0);
                    return;
                }
                if (off < 0 || uint64_t(off) + size > numberBytes) continue;   // a description outside the batch
                left = kAQBufSize - run->bytesFilled;
            }
            // With 100 bytes left, a 417-byte packet sends the buffer off as it is and opens the
            // next one at offset 0.
            if (size > left) enqueueBuffer(run);
            bool full;
            {
                std::lock_guard<std::recursive_mutex> lk(engineLock_);
                if (isFinishingLocked()) return;
                AudioQueueBufferRef buf = run->buffers[run->fillBufferIndex];
                std::memcpy(static_cast<uint8_t*>(buf->mAudioData) + run->bytesFilled, bytes + off, size);
                AudioStreamPacketDescription d = descs[i];
                // Offsets now count from the buffer's start: if it already holds 1000 bytes, two
                // 417-byte packets go in at 1000 and 1417.
                d.mStartOffset = run->bytesFilled;
                run->packetDescs[run->packetsFilled] = d;
                run->bytesFilled += size;
                run->packetsFilled += 1;
                // Small packets can use up the descriptions before the bytes; sending the buffer
                // now keeps the next index inside packetDescs.
                full = run->packetsFilled >= unsigned(kAQMaxPacketDescs);
            }
            if (full) enqueueBuffer(run);
        }
    } else {
        uint32_t offset = 0;
        while (offset < numberBytes) {
            unsigned left;
            {
                std::lock_guard<std::recursive_mutex> lk(engineLock_);
                if (isFinishingLocked()) return;
                left = kAQBufSize - run->bytesFilled;
            }
            // With 300 bytes left and 1000 to copy, 300 go in, the next round finds left at 0 and
            // sends the buffer, and the other 700 follow. A buffer filled exactly at the batch's
            // end waits for the next batch or the stream's end.
            if (left == 0 || numberBytes - offset > left) {
                if (left == 0) {
                    enqueueBuffer(run);
                    continue;
                }
            }
            std::lock_guard<std::recursive_mutex> lk(engineLock_);
            if (isFinishingLocked()) return;
            unsigned n = std::min<unsigned>(left, numberBytes - offset);
            AudioQueueBufferRef buf = run->buffers[run->fillBufferIndex];
            std::memcpy(static_cast<uint8_t*>(buf->mAudioData) + run->bytesFilled, bytes + offset, n);
            run->bytesFilled += n;
            run->packetsFilled = 0;
            offset += n;
        }
    }
}

// Hands the filled buffer to the queue, then waits until the next one in the ring is free, which
// slows reading to the pace of playback. Call it without engineLock_, or the wait would shut out
// other threads.
void Player::enqueueBuffer(const std::shared_ptr<Run>& run) {
    unsigned next;
    {
        std::lock_guard<std::recursive_mutex> lk(engineLock_);
        if (isFinishingLocked() || !isCurrent(run) || !run->queue) return;
        int used;
        {
            std::lock_guard<std::mutex> qlk(run->queueBuffersMutex);
            // Marked before the queue gets the buffer, since its completion can arrive on the
            // other thread at once and must find the mark.
            run->inuse[run->fillBufferIndex] = true;
            used = ++run->buffersUsed;
        }
        AudioQueueBufferRef buf = run->buffers[run->fillBufferIndex];
        buf->mAudioDataByteSize = run->bytesFilled;
        OSStatus e = run->packetsFilled
                         ? run->queue->enqueueBuffer(buf, run->packetsFilled, run->packetDescs)
                         : run->queue->enqueueBuffer(buf, 0, nullptr);
        if (e != noErr) {
            fail(run, PlayerErrorQueueEnqueueFailed, e);
            return;
        }
        // A paused queue goes straight to Playing. On the first start the state is set ahead of
        // start(), so that the listener's report finds WaitingForQueueStart and turns it into
        // Playing.
        if ((state_ == PlayerStateWaitingForData || state_ == PlayerStateBuffering) && used == kBuffersToStart) {
            if (state_ == PlayerStateBuffering) {
                e = run->queue->start();
                if (e != noErr) {
                    fail(run, PlayerErrorQueueStartFailed, e);
                    return;
                }
                setState(PlayerStatePlaying);
            } else {
                setState(PlayerStateWaitingForQueueStart);
                e = run->queue->start();
                if (e != noErr) {
                    fail(run, PlayerErrorQueueStartFailed, e);
                    return;
                }
            }
        }
        run->fillBufferIndex = (run->fillBufferIndex + 1) % kNumAQBufs;
        run->bytesFilled = 0;
        run->packetsFilled = 0;
        next = run->fillBufferIndex;
    }
    // Wait for the buffer we fill next; woken when it comes back or the run finishes.
    std::unique_lock<std::mutex> qlk(run->queueBuffersMutex);
    // Without finishing in the predicate, a run ended by an error or a stop could wait here for a
    // buffer that does not come back.
    run->queueBufferReadyCondition.wait(qlk, [&] { return !run->inuse[next] || run->finishing.load(); });
}

// Called on the queue's thread when it is done with a buffer. The normal path takes only
// queueBuffersMutex, so it does not wait for the engine.
void Player::handleBufferComplete(const std::shared_ptr<Run>& run, void* buffer) {
    int index = -1;
    for (int i = 0; i < kNumAQBufs; ++i)
        if (run->buffers[i] == buffer) index = i;
    if (index < 0) {
        fail(run, PlayerErrorQueueBufferMismatch, 0);
        std::lock_guard<std::mutex> qlk(run->queueBuffersMutex);
        run->queueBufferReadyCondition.notify_all();
        return;
    }
    std::lock_guard<std::mutex> qlk(run->queueBuffersMutex);
    // A second completion of the same buffer changes nothing, so buffersUsed keeps matching the
    // marks in inuse.
    if (run->inuse[index]) {
        run->inuse[index] = false;
        run->buffersUsed--;
    }
    run->queueBufferReadyCondition.notify_all();
}

// The value of IsRunning is not read; the state tells what the change means. In Stopping it is the
// end of playback, in WaitingForQueueStart the beginning, and in other states it is ignored.
void Player::handlePropertyChangeForQueue(const std::shared_ptr<Run>& run, uint32_t propertyID) {
    if (propertyID != kAudioQueueProperty_IsRunning) return;
    std::lock_guard<std::recursive_mutex> lk(engineLock_);
    if (!isCurrent(run)) return;
    if (state_ == PlayerStateStopping) {
        setState(PlayerStateStopped);
        run->wake();
    } else if (state_ == PlayerStateWaitingForQueueStart) {
        setState(PlayerStatePlaying);
    }
}

}  // namespace kvn
