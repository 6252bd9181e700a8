#pragma once
// The stream engine: plays one HTTP stream of a file type the stream parser
// knows (MP3, ADTS AAC). Pipeline, all on the engine thread except the last
// step: read stream (libcurl) -> AudioFileStream (packets) -> 16 buffers of
// 2048 bytes -> AudioQueue -> AudioOutput (the queue's and output's threads).
//
// The engine thread blocks while the buffer it wants to fill next is still
// queued, so the network read is paced by playback and memory stays fixed.
//
// Threads:
//  - main loop: play/start, pause, resume, stop, interruptions;
//  - the engine thread (one per run; it holds a strong reference to the
//    engine until its clean-up is done, and is joined, with that reference
//    released, on the main loop: by a later start of any engine, or at quit
//    by joinThreads): read events, parsing, filling, enqueueing, the recorder
//    hand-off and the traffic count;
//  - the queue's thread: buffers given back, the queue's running listener.
// Locks: engineLock_ (recursive) guards the state, the error and the
// fill-buffer fields; each run's queueBuffersMutex guards inuse/buffersUsed
// and carries the free-buffer condition. Order: engineLock_ before
// queueBuffersMutex. The queue is disposed outside engineLock_ (its thread
// takes engineLock_ in the running listener).
//
// Every run has its own resources (stream, parser, queue, buffers); work of
// an older run (a thread that outlived stop's bounded wait, a late queue
// callback) never touches the current run or the engine's state.
//
// Created with std::make_shared (start() takes a shared reference for its thread).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/PlayerProtocol.h"

namespace kvn {

enum PlayerStopReason : int {
    StopReasonNone = 0,
    StopReasonEndOfStream = 1,
    StopReasonUserAction = 2,
    StopReasonError = 3,
};

class Player : public PlayerProtocol, public std::enable_shared_from_this<Player> {
public:
    static constexpr int kNumAQBufs = 16;
    static constexpr int kAQBufSize = 2048;
    static constexpr int kAQMaxPacketDescs = 512;
    static constexpr int kBuffersToStart = 15;
    static constexpr double kRunLoopSlice = 0.25;

    Player();
    ~Player() override;   // stops first

    // PlayerProtocol.
    void setUrl(const std::string& url) override;
    std::string url() const override;
    PlayerState state() const override;
    PlayerErrorCode errorCode() const override;
    AudioStreamBasicDescription audioFormat() const override;
    bool isPlaying() const override;
    void play() override;     // queues start() on the main loop
    void pause() override;    // stop(), then state 8
    void resume() override;   // state 0, then play()
    void stop() override;     // bounded (kStopWaitSeconds)

    // Starts a run when idle (main loop only).
    void start();
    // Audio-session interruption (main loop): the beginning pauses a stream
    // that is playing or about to; the end resumes only a stream that the
    // interruption itself paused and that is still paused.
    void handleInterruptionChangeToState(uint32_t interruptionState);
    // Records the first error of the current run and reports it to the facade.
    void failWithErrorCode(PlayerErrorCode code, OSStatus err = 0);

    PlayerStopReason stopReason() const;
    bool runLoopShouldExit() const;
    bool isFinishing() const;

    // How long stop() waits for the engine thread's clean-up. Past it, stop()
    // returns with the state it has; the thread still cleans up its own run.
    static constexpr double kStopWaitSeconds = 3.0;
    // Quit (main thread, engines stopped): waits for every engine thread of
    // every engine and joins it.
    static void joinThreads();

    // Tests: called synchronously (under engineLock_, on the changing thread)
    // on every real state change. Must not call back into the engine. (The
    // state notification carries no state and arrives later on the main
    // loop, so it cannot show every step of a run.)
    void setStateObserver(std::function<void(PlayerState)> observer);
    // Tests: the file-type hint used for the parser (default: the facade's,
    // which only a play request through the facade sets).
    void setFileTypeHintOverride(uint32_t hint);

private:
    struct Run;
    friend struct Run;
    void startInternal(std::shared_ptr<Run> run);
    bool openFileStream(const std::shared_ptr<Run>& run);
    void handleReadFromStream(const std::shared_ptr<Run>& run, uint32_t eventType);
    void handlePropertyChangeForFileStream(const std::shared_ptr<Run>& run, uint32_t propertyID);
    void handleAudioPackets(const std::shared_ptr<Run>& run, const void* data, uint32_t numberBytes,
                            uint32_t numberPackets, const AudioStreamPacketDescription* descs);
    void enqueueBuffer(const std::shared_ptr<Run>& run);
    void handleBufferComplete(const std::shared_ptr<Run>& run, void* buffer);
    void handlePropertyChangeForQueue(const std::shared_ptr<Run>& run, uint32_t propertyID);
    void cleanUp(const std::shared_ptr<Run>& run);
    void endRun(const std::shared_ptr<Run>& run);
    void fail(const std::shared_ptr<Run>& run, PlayerErrorCode code, OSStatus err);
    void setState(PlayerState s);
    void stopInternal();
    bool isFinishingLocked() const;
    bool isCurrent(const std::shared_ptr<Run>& run) const { return run && run == run_; }

    mutable std::recursive_mutex engineLock_;
    PlayerState state_ = PlayerStateIdle;          // guarded by engineLock_
    PlayerStopReason stopReason_ = StopReasonNone; // guarded by engineLock_
    PlayerErrorCode errorCode_ = PlayerErrorNone;  // guarded by engineLock_
    OSStatus err_ = 0;                             // guarded by engineLock_
    std::shared_ptr<Run> run_;                     // guarded by engineLock_: the current run
    std::string url_;                              // guarded by engineLock_
    std::function<void(PlayerState)> stateObserver_;   // guarded by engineLock_
    uint32_t hintOverride_ = 0;                    // guarded by engineLock_ (0: none)
    bool pausedByInterruption_ = false;            // main loop only

    mutable std::mutex formatLock_;
    AudioStreamBasicDescription audioFormat_;      // guarded by formatLock_

    // A run is going on from start() until its clean-up.
    std::mutex runMutex_;
    std::condition_variable runCv_;
    uint64_t activeRunId_ = 0;                     // guarded by runMutex_: 0 when no run
};

}  // namespace kvn
