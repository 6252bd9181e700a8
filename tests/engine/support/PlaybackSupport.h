#pragma once
// Helpers for the engine tests that play real audio (shared by every engine
// test executable):
//
//  makeTone        a sine tone file made by the ffmpeg command-line tool
//                  (MP3 with its ID3v2 tag, ADTS AAC, MPEG-4 AAC, or PCM
//                  in WAVE, AIFF or CAF).
//  StreamServer    tests/fixtures/stream_server.py on 127.0.0.1 (plain HTTP
//                  and ICY replies, pacing, bursts, drops, playlists; see the
//                  script's header for its routes) serving files of one folder.
//  IcecastServer   a real icecast2 on 127.0.0.1 fed by `ffmpeg -re` tones
//                  (tests/fixtures/icecast_fixture.py).
//  CaptureScope    installs a CaptureSink as the audio output of every new
//                  audio queue for one test, and removes it afterwards.
//  analyseCapture  what a listener would have heard, from the sink's PCM:
//                    - toneRatio: Goertzel power at the expected frequency
//                      over the total power of the signal, averaged over
//                      ~93 ms windows (about 1.0 for a clean tone, near 0 for
//                      a different tone or noise). "Dominates": > 0.5.
//                    - rms: RMS level of the audible part, in sample units
//                      (ffmpeg's sine has amplitude 1/8: RMS about 2900).
//                      Use a floor such as 1000.
//                    - longestGapMs: the longest run of silence (every sample
//                      of a frame within +-32) between the first and the last
//                      audible frame; a healthy stream keeps it under 100 ms.
//                    - audibleSeconds: from the first to the last audible frame.
#include <memory>
#include <string>
#include <vector>

#include "platform/media/AudioOutput.h"
#include "tests/support/FixtureServer.h"

namespace kvn::test {

// codec: "mp3" (libmp3lame), "aac" (ADTS), "m4a" (AAC in MPEG-4, header
// first), or 16-bit PCM in "wav", "aiff" or "caf". Returns the file's path
// ("" on failure).
std::string makeTone(const std::string& dir, const std::string& name, int freqHz, double seconds,
                     const std::string& codec = "mp3", const std::string& bitrate = "128k");

class StreamServer {
public:
    explicit StreamServer(const std::string& mediaDir);
    bool ok() const { return server_.ok(); }
    int port() const { return server_.port(); }
    // "http://127.0.0.1:<port>" + pathAndQuery
    std::string url(const std::string& pathAndQuery) const { return server_.url(pathAndQuery); }
    // "/text?body=<encoded>&ctype=<encoded>" on this server.
    std::string textUrl(const std::string& body, const std::string& ctype = "text/plain",
                        const std::string& extraPath = "") const;
    // Requests received for a path so far (from /stats).
    int requestCount(const std::string& path) const;

private:
    FixtureServer server_;
};

// Requests a tests/fixtures/status_pages.py server received for one target
// (path and query) so far (from its "/__hits" route).
int statusPageHits(const FixtureServer& server, const std::string& target);

class IcecastServer {
public:
    // mounts: "path:codec:freq", e.g. "/tone.mp3:mp3:440", "/tone.aac:aac:660".
    explicit IcecastServer(const std::vector<std::string>& mounts, const std::string& bitrate = "128k");
    bool ok() const { return server_.ok(); }
    std::string url(const std::string& mount) const { return server_.url(mount); }

private:
    FixtureServer server_;
};

class CaptureScope {
public:
    explicit CaptureScope(double speed = 1.0);
    ~CaptureScope();
    std::shared_ptr<CaptureSink> sink;
};

struct AudioReport {
    double audibleSeconds = 0;
    double rms = 0;
    double toneRatio = 0;
    double longestGapMs = 0;
    double firstAudibleSecond = -1;   // offset of the first audible frame in the capture
};
AudioReport analyseCapture(const CaptureSink::Snapshot& snap, double toneHz);

}  // namespace kvn::test
