#pragma once
// The decoding engine: plays every stream the platform's stream parser does
// not read (above all "mmsh" Windows Media streams, WAVE, AIFF, CAF and
// MPEG-4 files, and whatever FFmpeg's probe recognises), decoding it with FFmpeg to 16-bit interleaved PCM that
// goes through an in-memory chunk queue into an AudioQueue of three buffers.
// While a recording runs, the same PCM is handed to Recorder. The title the
// stream itself carries (ASF "title", ICY "StreamTitle") goes to the current
// station.
//
// Pipeline (the steps are the private functions of UniPlayer::Pipeline):
//  connection thread: open the input -> open the decoder -> open the output
//    (audio queue of three buffers) -> hand over to a decode thread;
//  decode thread: read a packet (traffic count) -> announce the title ->
//    decode and convert to PCM (PacketDecoder) -> feed the recorder -> queue
//    the PCM -> prime and start the audio queue; at the end of input, play
//    out the tail;
//  the audio queue's thread: a played buffer comes back and is refilled from
//    the PCM queue.
//
// Threads:
//  - main loop: play, pause, resume, stop (all return only when done; pause
//    and stop wait at most 8 s, interrupting a blocked FFmpeg call after
//    3 s), the title hand-over to the station, alerts;
//  - one connection thread per play;
//  - one decode thread per play or resume (both kept and joined: on the
//    main loop by a later start, at quit by joinThreads);
//  - the audio queue's thread.
// Locks: Pipeline::m guards the address, the format, the current session and
// every state change; each session's audioPacketQueueLock guards its PCM
// queue and the buffers' bookkeeping. The two are never held together, and
// neither across FFmpeg I/O or a wait for the main loop.
//
// Everything a play needs (input, decoder, PCM converter, audio queue, PCM queue)
// lives in one reference-counted session object shared by the engine and its
// threads. stop() drops the engine's reference; a thread that outlived stop's
// bounded wait keeps the session alive until it leaves, never touches the
// engine's state again, and the last owner frees the FFmpeg objects and the
// queue. So no thread ever uses an object that stop released.
//
// One UniPlayer is created by PlayerHandler and reused for every stream of
// this kind: stop() leaves it ready for the next play().
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/PlayerProtocol.h"

struct AVCodecContext;

namespace kvn {

class UniPlayer : public PlayerProtocol {
public:
    UniPlayer();
    ~UniPlayer() override;   // runs stop() first (main loop)
    UniPlayer(const UniPlayer&) = delete;
    UniPlayer& operator=(const UniPlayer&) = delete;

    // PlayerProtocol.
    void setUrl(const std::string& url) override;
    std::string url() const override;
    PlayerState state() const override;
    PlayerErrorCode errorCode() const override { return PlayerErrorNone; }
    // 16-bit interleaved PCM at the decoder's rate and channel count; all
    // zero until a connection has set it up.
    AudioStreamBasicDescription audioFormat() const override;
    bool isPlaying() const override { return state() == PlayerStatePlaying; }
    void play() override;
    void pause() override;
    void resume() override;
    void stop() override;

    // Quit (main thread, engines stopped): waits for the connection and
    // decode threads of every decoding engine and joins them, releasing the
    // sessions they held there.
    static void joinThreads();

    // The open decoder of the current stream (null when none). The context
    // stays valid until the next stop(); read it on the main loop only
    // (Recorder takes the sample rate and the channel count from it).
    const AVCodecContext* inputCodecContext() const;

    // The title rule: none for a missing title, an empty one or one of at most
    // three characters; otherwise a leading " - " is dropped, every "&amp;"
    // (any letter case) becomes "&", and the text splits at its first " - "
    // into artist and track (no separator: the whole text is the artist and
    // the track is empty).
    static std::optional<std::pair<std::string, std::string>> artistAndTrackFromTitle(const std::string& title);

private:
    class Pipeline;   // the engine's state and the steps its threads run
    std::shared_ptr<Pipeline> pipeline_;
};

}  // namespace kvn
