/*
 * Makes test tones, runs the local servers that stream them, and judges the audio the player put
 * out. A test makes a file with makeTone, serves it through a server wrapper, plays it with a
 * CaptureScope alive and hands the sink's snapshot to analyseCapture. CaptureScope works through
 * the shared AudioOutput factory, so it must exist before the player opens its output. Request
 * counts come from the servers themselves, read over HTTP.
 */
#include "tests/engine/support/PlaybackSupport.h"

#include "support/Media.h"

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

#include "platform/foundation/Url.h"
#include "platform/net/Http.h"

namespace kvn::test {

std::string makeTone(const std::string& dir, const std::string& name, int freqHz, double seconds,
                     const std::string& codec, const std::string& bitrate) {
    std::string out = dir + "/" + name;
    // An unknown codec name falls through to MP3. The PCM forms take no bitrate, so that argument
    // is ignored for them.
    std::string encode = codec == "aac"    ? " -c:a aac -b:a " + bitrate + " -f adts"
                         : codec == "m4a"  ? " -c:a aac -b:a " + bitrate + " -f mp4 -movflags +faststart"
                         : codec == "wav"  ? " -c:a pcm_s16le -f wav"
                         : codec == "aiff" ? " -c:a pcm_s16be -f aiff"
                         : codec == "caf"  ? " -c:a pcm_s16le -f caf"
                                           : " -c:a libmp3lame -b:a " + bitrate + " -f mp3";
    std::string args = "-f lavfi -i sine=frequency=" + std::to_string(freqHz) +
                       ":sample_rate=44100:duration=" + std::to_string(seconds) + " -ac 2" + encode;
    return runFfmpeg(args, out) ? out : "";
}

StreamServer::StreamServer(const std::string& mediaDir) : server_("stream_server.py", {"--dir", mediaDir}) {}

std::string StreamServer::textUrl(const std::string& body, const std::string& ctype, const std::string& extraPath) const {
    // Encoding keeps an & or = inside the body from ending the parameter; extraPath is inserted as
    // it is.
    return url("/text" + extraPath + "?body=" + percentEncode(body) + "&ctype=" + percentEncode(ctype));
}

namespace {
// Both fixtures answer their counter route with a flat JSON object of
// request target -> count; a target never asked for is absent (0).
int countFromCounterPage(const std::string& counterUrl, const std::string& target) {
    http::Request r;
    r.url = counterUrl;
    r.timeoutSeconds = 5;
    auto resp = http::perform(r);
    // Both quotes are part of the key, so a count for /live is not taken from /live2; the colon
    // and single space must match the server's JSON spacing.
    std::string key = "\"" + target + "\": ";
    size_t at = resp.body.find(key);
    if (at == std::string::npos) return 0;
    return std::atoi(resp.body.c_str() + at + key.size());
}
}  // namespace

int StreamServer::requestCount(const std::string& path) const { return countFromCounterPage(url("/stats"), path); }

int statusPageHits(const FixtureServer& server, const std::string& target) {
    return countFromCounterPage(server.url("/__hits"), target);
}

IcecastServer::IcecastServer(const std::vector<std::string>& mounts, const std::string& bitrate)
    : server_("icecast_fixture.py", [&] {
          std::vector<std::string> a;
          for (auto& m : mounts) {
              a.push_back("--mount");
              a.push_back(m);
          }
          a.push_back("--bitrate");
          a.push_back(bitrate);
          return a;
      }()) {}

// The destructor clears the factory instead of restoring an earlier one, so scopes must not be
// nested.
CaptureScope::CaptureScope(double speed) : sink(CaptureSink::create(speed)) { AudioOutput::setFactory(sink->factory()); }
CaptureScope::~CaptureScope() { AudioOutput::setFactory(nullptr); }

AudioReport analyseCapture(const CaptureSink::Snapshot& snap, double toneHz) {
    AudioReport r;
    const int ch = snap.format.channels;
    const int rate = snap.format.sampleRate;
    if (ch <= 0 || rate <= 0) return r;
    const size_t frames = snap.samples.size() / size_t(ch);
    auto audible = [&](size_t f) {
        for (int c = 0; c < ch; ++c)
            if (std::abs(int(snap.samples[f * size_t(ch) + size_t(c)])) > 32) return true;
        return false;
    };
    size_t first = frames, last = 0;
    for (size_t f = 0; f < frames; ++f)
        if (audible(f)) {
            first = f;
            break;
        }
    if (first == frames) return r;
    // Testing before the decrement visits frames - 1 down to first without wrapping the unsigned
    // index. Frame first is audible, so last is always set.
    for (size_t f = frames; f-- > first;)
        if (audible(f)) {
            last = f;
            break;
        }
    r.firstAudibleSecond = double(first) / rate;
    r.audibleSeconds = double(last - first + 1) / rate;
    size_t run = 0, longest = 0;
    double sum = 0;
    for (size_t f = first; f <= last; ++f) {
        if (audible(f)) run = 0;
        else longest = std::max(longest, ++run);
        // The level is taken from the first channel, while audible() looks at all of them.
        double v = snap.samples[f * size_t(ch)];
        sum += v * v;
    }
    r.longestGapMs = 1000.0 * double(longest) / rate;
    r.rms = std::sqrt(sum / double(last - first + 1));
    const size_t win = 4096;
    double total = 0;
    int n = 0;
    // Whole windows only: fewer than 4097 frames from first to last leave n at 0 and the ratio at
    // 0.
    for (size_t f = first; f + win <= last; f += win) {
        total += toneShare(&snap.samples[f * size_t(ch)], win, ch, rate, toneHz);
        ++n;
    }
    r.toneRatio = n ? total / n : 0;
    return r;
}

}  // namespace kvn::test
