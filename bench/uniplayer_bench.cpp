// The decoding engine's cost: CPU while UniPlayer decodes a 128 kbit/s WMA
// stream (MMS over HTTP), a 128 kbit/s AAC stream and a 128 kbit/s MP3 stream
// (plain HTTP) in real time, against `ffmpeg -re -i URL -f null -` on the
// same stream at the same time, and the time from play() to the first PCM at
// the output.
//
// Beside the first-PCM figure: when the engine's start threshold (655360
// bytes of 16-bit PCM queued before the output is primed and started) could
// first have been met from the bytes received, measured by a second listener
// that opens the same stream at the same moment and decodes it with FFmpeg as
// the engine does. Every stream sends a 2 s burst and then real time, so the
// bound is about (3.7 s - 2 s) plus the connection; the difference between the
// two figures is the engine's own overhead.
//
// Usage: uniplayer_bench [seconds]   (default 60; loopback only, no sound card:
// the audio goes to a capture sink consuming in real time)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <atomic>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "engine/UniPlayer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioOutput.h"

extern char** environ;

using namespace kvn;

namespace {

const std::string kFixtures = std::string(KVN_SOURCE_DIR) + "/tests/fixtures/";

struct Child {
    pid_t pid = -1;
    int port = -1;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts a fixture server and reads its "PORT <n>" line.
std::unique_ptr<Child> startServer(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<std::string> argv = {"python3", "-u"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    auto c = std::make_unique<Child>();
    int rc = posix_spawnp(&c->pid, "python3", &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return nullptr;
    }
    std::string line;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(fds[0]);
    if (line.rfind("PORT ", 0) != 0) return nullptr;
    c->port = std::atoi(line.c_str() + 5);
    return c;
}

double cpuSeconds(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The decoding engine's start threshold: PCM bytes queued before it primes
// and starts the output.
constexpr size_t kStartThresholdBytes = 655360;

// A second listener: opens the stream when started, decodes it as the engine
// does and notes when kStartThresholdBytes of 16-bit PCM have come out.
class ThresholdProbe {
public:
    ~ThresholdProbe() { join(); }
    void start(const std::string& url, std::chrono::steady_clock::time_point t0) {
        th_ = std::thread([this, url, t0] { run(url, t0); });
    }
    void join() {
        stop_ = true;
        if (th_.joinable()) th_.join();
    }
    // Seconds from t0 to the threshold; -1 when it was never reached.
    double seconds() const { return at_; }
    // CPU the probe itself used (taken off the engine's figure).
    double cpuSeconds() const { return cpu_; }

private:
    static int interrupted(void* self) { return static_cast<ThresholdProbe*>(self)->stop_.load() ? 1 : 0; }

    void run(const std::string& url, std::chrono::steady_clock::time_point t0) {
        AVFormatContext* ic = avformat_alloc_context();
        ic->interrupt_callback = {&ThresholdProbe::interrupted, this};
        if (avformat_open_input(&ic, url.c_str(), nullptr, nullptr) < 0) return;
        AVCodecContext* cc = nullptr;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        const AVCodec* codec = nullptr;
        int idx = -1;
        if (avformat_find_stream_info(ic, nullptr) >= 0 &&
            (idx = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0 && codec &&
            (cc = avcodec_alloc_context3(codec)) && avcodec_parameters_to_context(cc, ic->streams[idx]->codecpar) >= 0 &&
            avcodec_open2(cc, codec, nullptr) >= 0) {
            size_t bytes = 0;
            while (!stop_ && bytes < kStartThresholdBytes && av_read_frame(ic, pkt) >= 0) {
                if (pkt->stream_index == idx && avcodec_send_packet(cc, pkt) >= 0)
                    while (avcodec_receive_frame(cc, frame) >= 0)
                        bytes += size_t(frame->nb_samples) * size_t(frame->ch_layout.nb_channels) * 2;
                av_packet_unref(pkt);
            }
            if (bytes >= kStartThresholdBytes)
                at_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&cc);
        avformat_close_input(&ic);
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        cpu_ = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }

    std::thread th_;
    std::atomic<bool> stop_{false};
    std::atomic<double> at_{-1};
    std::atomic<double> cpu_{0};
};

struct Result {
    double engineCpu = 0, ffmpegCpu = 0, firstPcm = -1, threshold = -1, wall = 0;
    size_t frames = 0;
};

Result run(const std::string& url, double seconds) {
    Result res;
    auto sink = CaptureSink::create(1.0);
    sink->setMaxKeptSeconds(5);
    AudioOutput::setFactory(sink->factory());

    // ffmpeg on the same stream, at the same time.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
                                     "-i",     url,            "-t",        std::to_string(seconds),
                                     "-f",     "null",         "-"};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto t0 = std::chrono::steady_clock::now();
    ThresholdProbe probe;
    probe.start(url, t0);
    UniPlayer player;
    player.setUrl(url);
    player.play();
    pid_t ff = -1;
    posix_spawnp(&ff, "ffmpeg", nullptr, nullptr, cargv.data(), environ);

    // The main loop runs as in the application (RunLoop::run, ended by a
    // timer), so the figure is the engine's and not that of a polling wait.
    // The sink notes the first PCM's time itself; a coarse check suffices.
    auto check = RunLoop::main().scheduleTimer(0.1, true, [&](Timer& t) {
        if (sink->hasFirstAudio() || std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >= seconds) {
            t.invalidate();
            RunLoop::main().stop();
        }
    });
    RunLoop::main().run();
    if (sink->hasFirstAudio()) res.firstPcm = std::chrono::duration<double>(sink->firstAudioAt() - t0).count();
    probe.join();   // done by now unless the threshold was never reached
    res.threshold = probe.seconds();
    double left = seconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto end = RunLoop::main().scheduleTimer(std::max(0.0, left), false, [](Timer&) { RunLoop::main().stop(); });
    RunLoop::main().run();
    player.stop();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    res.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    res.engineCpu = cpuSeconds(after) - cpuSeconds(before) - probe.cpuSeconds();
    res.frames = sink->realFrames();

    rusage ffr{};
    int status = 0;
    if (ff > 0 && wait4(ff, &status, 0, &ffr) == ff) res.ffmpegCpu = cpuSeconds(ffr);
    AudioOutput::setFactory({});
    return res;
}

void report(const char* name, const Result& r) {
    std::printf("%-28s engine CPU %.2f s, ffmpeg -re CPU %.2f s, ratio %.2f; first PCM after %.2f s "
                "(start threshold reachable at %.2f s, overhead %+.0f ms); %.1f s of audio played in %.1f s\n",
                name, r.engineCpu, r.ffmpegCpu, r.ffmpegCpu > 0 ? r.engineCpu / r.ffmpegCpu : 0.0, r.firstPcm,
                r.threshold, r.firstPcm >= 0 && r.threshold >= 0 ? 1000 * (r.firstPcm - r.threshold) : 0.0,
                double(r.frames) / 44100.0, r.wall);
    std::fflush(stdout);
}

// A tone file of `seconds` made by ffmpeg (encoder options in `encode`), served
// by status_pages.py at 16000 bytes/s after a 32000-byte burst (2 s at
// 128 kbit/s); the result line is printed under `name`.
bool benchHttp(const char* name, const std::string& ext, const std::string& encode, const std::string& type,
               double seconds) {
    std::string dir = "/tmp/uniplayer_bench_" + std::to_string(getpid());
    std::string file = dir + "/tone." + ext;
    std::string cmd = "mkdir -p " + dir +
                      " && ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                      "sine=frequency=440:sample_rate=44100:duration=" +
                      std::to_string(seconds + 10) + " -ac 2 " + encode + " " + file;
    if (std::system(cmd.c_str()) != 0) return false;
    std::string routes = "{\"/live\": {\"file\": \"" + file + "\", \"type\": \"" + type +
                         "\", \"rate\": 16000, \"burst\": 32000}}";
    bool ok = false;
    if (auto srv = startServer({kFixtures + "status_pages.py", "--routes", routes})) {
        report(name, run("http://127.0.0.1:" + std::to_string(srv->port) + "/live", seconds));
        ok = true;
    }
    std::system(("rm -rf " + dir).c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    if (seconds <= 0) seconds = 60;
    signal(SIGPIPE, SIG_IGN);
    RunLoop::main().adoptCurrentThread();

    // WMA over MMS-HTTP, paced in real time after a 2 s burst.
    {
        auto srv = startServer({kFixtures + "mmsh_server.py", "--make", "--title", "Bench - WMA", "--seconds",
                                std::to_string(seconds + 10), "--bitrate", "128k", "--rate", "1", "--burst", "2"});
        if (!srv) return 1;
        report("WMA 128 kbit/s (mmsh)", run("mmsh://127.0.0.1:" + std::to_string(srv->port) + "/stream", seconds));
    }

    // AAC (audio/aac, ADTS) and MP3 (audio/mpeg) over HTTP.
    if (!benchHttp("AAC 128 kbit/s (http)", "aac", "-c:a aac -b:a 128k -f adts", "audio/aac", seconds)) return 1;
    if (!benchHttp("MP3 128 kbit/s (http)", "mp3", "-c:a libmp3lame -b:a 128k -f mp3", "audio/mpeg", seconds))
        return 1;
    return 0;
}
