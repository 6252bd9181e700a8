// Playback benchmark (not a test; run by hand from the build folder):
//
//   bench/playback_stream_bench [first-audio] [probe] [cpu] [memory <seconds>]
//
// first-audio  time from PlayerHandler::playURL to the first PCM reaching the
//              capture sink, (a) against Icecast (which bursts 64 KiB on
//              connect) and (b) against the loopback stream server at real rate
//              with no burst. Beside it: when the engine's 15 buffers could
//              first have been filled, from a second listener that opens the
//              same stream at the same moment and packs its packets exactly as
//              the engine does (2048-byte buffers). The difference is our own
//              overhead.
// probe        time to first audio for an Icecast mount without an extension
//              (`/stream`: the type probe asks the server) beside its `.mp3`
//              alias (`/stream.mp3`: the type comes from the address), the
//              same mount on the same server, alternating, 7 rounds each.
// cpu          CPU time of this process playing a 128 kbit/s MP3 from Icecast
//              for 60 s, against `ffmpeg -re -i URL -f null -` on the same
//              stream over the same 60 s (run side by side).
// memory       peak resident memory while playing for <seconds> (default 120).
//
// Needs icecast2, ffmpeg and python3 (as the tests do). Audio goes to a capture
// sink at real-time pace, so no sound card is needed. The main loop is driven
// as the application drives it (RunLoop::run, ended by a timer), so the CPU
// figure is the engine's own and not that of a polling wait.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/PlayerHandler.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioFileStream.h"
#include "platform/media/AudioOutput.h"
#include "platform/net/ReadStream.h"

#include "BenchSupport.h"

using namespace kvn;
using bench::Child;
using bench::cpuSeconds;
using bench::residentKB;
using SteadyTime = std::chrono::steady_clock;

namespace {

std::string fixtures() { return std::string(KVN_SOURCE_DIR) + "/tests/fixtures/"; }

double secondsSince(SteadyTime::time_point t0, SteadyTime::time_point t) { return std::chrono::duration<double>(t - t0).count(); }

// Reads the stream like the engine and reports when the 15th 2048-byte buffer
// would be queued.
struct FillProbe {
    SteadyTime::time_point fifteenAt{};
    bool done = false;
    std::thread th;
    void start(const std::string& url, uint32_t hint) {
        th = std::thread([this, url, hint] {
            ReadStream::Options o;
            o.url = url;
            o.followRedirects = true;
            ReadStream s(o);
            unsigned filled = 0, packets = 0, buffers = 0;
            std::unique_ptr<AudioFileStream> p;
            AudioFileStream::open(nullptr,
                                  [&](const void*, uint32_t, uint32_t np, const AudioStreamPacketDescription* d) {
                                      for (uint32_t i = 0; i < np && !done; ++i) {
                                          if (d[i].mDataByteSize > 2048 - filled) {
                                              if (++buffers == 15) {
                                                  fifteenAt = SteadyTime::now();
                                                  done = true;
                                              }
                                              filled = packets = 0;
                                          }
                                          filled += d[i].mDataByteSize;
                                          if (++packets == 512) filled = packets = 0, ++buffers;
                                      }
                                  },
                                  hint, p);
            s.setClient([&](ReadStream& st, ReadStream::Event e) {
                if (e != ReadStream::kEventHasBytesAvailable) return;
                uint8_t buf[2048];
                long n = st.read(buf, sizeof buf);
                if (n > 0) p->parseBytes(buf, uint32_t(n), 0);
            });
            s.open();
            auto end = SteadyTime::now() + std::chrono::seconds(15);
            while (!done && SteadyTime::now() < end && s.runFor(0.05)) {
            }
        });
    }
    void join() {
        if (th.joinable()) th.join();
    }
};

struct FirstAudio {
    double firstAudio = -1, fifteen = -1;
};

FirstAudio measureOnce(const std::string& url) {
    auto sink = CaptureSink::create(1.0);
    AudioOutput::setFactory(sink->factory());
    FillProbe probe;
    auto t0 = SteadyTime::now();
    probe.start(url, kAudioFileMP3Type);
    PlayerHandler::playURL(url);
    RunLoop::main().runUntil([&] { return sink->hasFirstAudio(); }, 20);
    FirstAudio r;
    if (sink->hasFirstAudio()) r.firstAudio = secondsSince(t0, sink->firstAudioAt());
    probe.join();
    if (probe.done) r.fifteen = secondsSince(t0, probe.fifteenAt);
    PlayerHandler::stop();
    PlayerHandler::resetForTesting();
    AudioOutput::setFactory(nullptr);
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* name, std::vector<FirstAudio> v) {
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.firstAudio < b.firstAudio; });
    std::printf("%-44s", name);
    for (auto& x : v) std::printf("  %.3f/%.3f(+%.0f ms)", x.firstAudio, x.fifteen, 1000 * (x.firstAudio - x.fifteen));
    const FirstAudio& m = v[v.size() / 2];
    std::printf("\n    median: first audio %.3f s, 15 buffers fillable at %.3f s, overhead %.0f ms\n", m.firstAudio,
                m.fifteen, 1000 * (m.firstAudio - m.fifteen));
}

}  // namespace

int main(int argc, char** argv) {
    RunLoop::main().adoptCurrentThread();
    std::vector<std::string> args(argv + 1, argv + argc);
    bool all = args.empty();
    auto want = [&](const char* w) { return all || std::find(args.begin(), args.end(), w) != args.end(); };
    double memSeconds = 120;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "memory") memSeconds = std::atof(args[i + 1].c_str());

    // One mount, also reachable under an ".mp3" alias.
    Child ice({"python3", fixtures() + "icecast_fixture.py", "--mount", "/stream:mp3:440", "--alias",
               "/stream.mp3=/stream"});
    if (ice.port <= 0) {
        std::fprintf(stderr, "icecast fixture did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));   // let Icecast's burst queue fill

    if (want("first-audio")) {
        char dir[] = "/tmp/kvn-bench-XXXXXX";
        if (!mkdtemp(dir)) return 1;
        std::string cmd = std::string("ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "
                                      "sine=frequency=440:sample_rate=44100:duration=30 -ac 2 -c:a libmp3lame -b:a 128k ") +
                          dir + "/tone.mp3";
        if (std::system(cmd.c_str()) != 0) return 1;
        Child fixture({"python3", fixtures() + "stream_server.py", "--dir", dir});
        std::vector<FirstAudio> a, b;
        for (int i = 0; i < 5; ++i) a.push_back(measureOnce(ice.url("/stream.mp3")));
        for (int i = 0; i < 5; ++i) b.push_back(measureOnce(fixture.url("/media/tone.mp3?rate=16000&loop=1")));
        std::printf("time to first audio (s) first/15-buffers (overhead)\n");
        report("(a) icecast, burst on connect", a);
        report("(b) fixture, 16000 B/s real rate, no burst", b);
        std::system((std::string("rm -rf ") + dir).c_str());
    }

    if (want("probe")) {
        std::vector<double> bare, alias;
        std::printf("time to first audio (s), icecast mount without extension vs its .mp3 alias:\n");
        for (int i = 0; i < 7; ++i) {
            // Alternating, so both see the same load on the machine.
            bare.push_back(measureOnce(ice.url("/stream")).firstAudio);
            alias.push_back(measureOnce(ice.url("/stream.mp3")).firstAudio);
            std::printf("  round %d: /stream %.3f  /stream.mp3 %.3f\n", i + 1, bare.back(), alias.back());
        }
        double b = median(bare), a = median(alias);
        std::printf("    median: /stream %.3f s, /stream.mp3 %.3f s, ratio %.2f\n", b, a, a > 0 ? b / a : 0.0);
    }

    if (want("cpu") || want("memory")) {
        auto sink = CaptureSink::create(1.0);
        sink->setMaxKeptSeconds(2);
        AudioOutput::setFactory(sink->factory());
        std::string url = ice.url("/stream.mp3");
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        long rssStart = residentKB();
        pid_t ff = -1;
        if (want("cpu")) {
            ff = fork();
            if (ff == 0) {
                execlp("ffmpeg", "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-i", url.c_str(),
                       "-t", "60", "-f", "null", "-", (char*)nullptr);
                _exit(127);
            }
        }
        PlayerHandler::playURL(url);
        auto t0 = SteadyTime::now();
        double total = want("memory") ? std::max(60.0, memSeconds) : 60.0;
        bool cpuDone = !want("cpu");
        long rssMax = 0;
        // Once a second: sample memory, take the CPU figure at 60 s, end the
        // loop at `total`. Between firings the loop sleeps as in the application.
        auto tick = RunLoop::main().scheduleTimer(1.0, true, [&](Timer&) {
            rssMax = std::max(rssMax, residentKB());
            double at = secondsSince(t0, SteadyTime::now());
            if (!cpuDone && at >= 60) {
                rusage now{};
                getrusage(RUSAGE_SELF, &now);
                int st = 0;
                rusage child{};
                wait4(ff, &st, 0, &child);
                double ours = cpuSeconds(now) - cpuSeconds(before);
                double theirs = cpuSeconds(child);
                std::printf("cpu over 60 s: ours %.2f s, ffmpeg -re -f null %.2f s, ratio %.2f (playing: %s)\n", ours,
                            theirs, theirs > 0 ? ours / theirs : 0.0, PlayerHandler::isPlaying() ? "yes" : "no");
                cpuDone = true;
            }
            if (want("memory") && int(at) % 30 == 0) std::printf("  t=%3.0f s rss %ld kB\n", at, residentKB());
            if (at >= total) RunLoop::main().stop();
        });
        RunLoop::main().run();
        tick->invalidate();
        rusage end{};
        getrusage(RUSAGE_SELF, &end);
        if (want("memory"))
            std::printf("memory over %.0f s: rss at start %ld kB, max sampled %ld kB, peak (ru_maxrss) %ld kB, still playing: %s\n",
                        total, rssStart, rssMax, end.ru_maxrss, PlayerHandler::isPlaying() ? "yes" : "no");
        PlayerHandler::stop();
        AudioOutput::setFactory(nullptr);
    }
    return 0;
}
