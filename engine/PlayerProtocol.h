#pragma once
// What every playback engine offers, and the state and error codes shared by
// the engines, the facade (PlayerHandler) and the screens.
//
// Engines: Player (stream engine: platform parser + audio queue) and UniPlayer
// (decoding engine: FFmpeg). PlayerHandler owns them through
// std::shared_ptr<PlayerProtocol>, and calls play / pause / resume / stop on
// the main loop only. The queries may be called from any thread.
#include <cstdint>
#include <string>

#include "platform/media/AudioTypes.h"

namespace kvn {

// The state shared by both engines and the facade. Playing means 4.
enum PlayerState : int {
    PlayerStateIdle = 0,               // not started, or cleaned up after a run
    PlayerStateStartingThread = 1,     // the engine thread is being launched
    PlayerStateWaitingForData = 2,     // connected, nothing playing yet
    PlayerStateWaitingForQueueStart = 3,
    PlayerStatePlaying = 4,
    PlayerStateBuffering = 5,          // underrun: refilling (or the decoder's pre-roll)
    PlayerStateStopping = 6,
    PlayerStateStopped = 7,            // acknowledgement of a stop
    PlayerStatePaused = 8,             // paused by the user
};

// Error codes; PlayerHandler::stringForErrorCode gives each one's text.
enum PlayerErrorCode : int {
    PlayerErrorNone = 0,
    PlayerErrorNetworkConnectionFailed = 1,
    PlayerErrorFileStreamGetPropertyFailed = 2,
    PlayerErrorFileStreamSeekFailed = 3,
    PlayerErrorFileStreamParseBytesFailed = 4,
    PlayerErrorFileStreamOpenFailed = 5,
    PlayerErrorFileStreamCloseFailed = 6,
    PlayerErrorAudioDataNotFound = 7,
    PlayerErrorQueueCreationFailed = 8,
    PlayerErrorQueueBufferAllocationFailed = 9,
    PlayerErrorQueueEnqueueFailed = 10,
    PlayerErrorQueueAddListenerFailed = 11,
    PlayerErrorQueueRemoveListenerFailed = 12,
    PlayerErrorQueueStartFailed = 13,
    PlayerErrorQueuePauseFailed = 14,
    PlayerErrorQueueBufferMismatch = 15,
    PlayerErrorQueueDisposeFailed = 16,
    PlayerErrorQueueStopFailed = 17,
    PlayerErrorQueueFlushFailed = 18,
    PlayerErrorStreamerFailed = 19,
    PlayerErrorGetAudioTimeFailed = 20,
    PlayerErrorAudioBufferTooSmall = 21,
    PlayerErrorCodecNotFound = 22,
    PlayerErrorCodecOpenFailed = 23,
};

// PlayerHandler::fileTypeHint when no audio-file type is known: the decoding
// engine plays and recordings are MP3.
constexpr uint32_t FileTypeHintNone = 0xFFFFFFFFu;

// Posted on the main loop (queued, never waited for) whenever an engine's
// state really changes (object: the engine, as const void* of the
// PlayerProtocol) or the facade sets its own state (object:
// PlayerHandler::notificationObject()). Observers read PlayerHandler::state().
inline constexpr const char* ASStatusChangedNotification = "ASStatusChangedNotification";
// Posted by PlayerHandler::playURL on the caller's thread on every play request.
inline constexpr const char* PlayerStreamChangedNotification = "playerStreamChanged";

class PlayerProtocol {
public:
    virtual ~PlayerProtocol() = default;

    // The address the next play() opens ("" = none). Any thread.
    virtual void setUrl(const std::string& url) = 0;
    virtual std::string url() const = 0;
    virtual PlayerState state() const = 0;
    // Stream engine: the first error of the current run (0 when none; stop()
    // resets it). Decoding engine: always 0 (it reports its errors itself).
    virtual PlayerErrorCode errorCode() const = 0;
    // The stream's audio format (all zero until known). Any thread.
    virtual AudioStreamBasicDescription audioFormat() const = 0;
    // state() == PlayerStatePlaying.
    virtual bool isPlaying() const = 0;

    // Main loop only.
    virtual void play() = 0;     // start playing url(); returns at once
    virtual void pause() = 0;    // returns when paused (a paused engine holds no connection)
    virtual void resume() = 0;   // after a pause
    virtual void stop() = 0;     // returns when stopped (bounded wait)
};

}  // namespace kvn
