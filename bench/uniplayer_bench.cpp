// The decoding engine's cost: CPU while UniPlayer decodes a 128 kbit/s WMA
// stream (MMS over HTTP) and a 128 kbit/s AAC stream (plain HTTP) in real
// time, against `ffmpeg -re -i URL -f null -` on the same stream at the same
// time, and the time from play() to the first PCM at the output.
//
// Usage: uniplayer_bench [seconds]   (default 60; loopback only, no sound card:
// the audio goes to a capture sink consuming in real time)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

struct Result {
    double engineCpu = 0, ffmpegCpu = 0, firstPcm = -1, wall = 0;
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
    UniPlayer player;
    player.setUrl(url);
    player.play();
    pid_t ff = -1;
    posix_spawnp(&ff, "ffmpeg", nullptr, nullptr, cargv.data(), environ);

    RunLoop::main().runUntil([&] { return sink->hasFirstAudio(); }, seconds);
    if (sink->hasFirstAudio()) res.firstPcm = std::chrono::duration<double>(sink->firstAudioAt() - t0).count();
    RunLoop::main().runUntil(
        [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >= seconds; },
        seconds + 1);
    player.stop();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    res.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    res.engineCpu = cpuSeconds(after) - cpuSeconds(before);
    res.frames = sink->realFrames();

    rusage ffr{};
    int status = 0;
    if (ff > 0 && wait4(ff, &status, 0, &ffr) == ff) res.ffmpegCpu = cpuSeconds(ffr);
    AudioOutput::setFactory({});
    return res;
}

void report(const char* name, const Result& r) {
    std::printf("%-28s engine CPU %.2f s, ffmpeg -re CPU %.2f s, ratio %.2f; first PCM after %.2f s; "
                "%.1f s of audio played in %.1f s\n",
                name, r.engineCpu, r.ffmpegCpu, r.ffmpegCpu > 0 ? r.engineCpu / r.ffmpegCpu : 0.0, r.firstPcm,
                double(r.frames) / 44100.0, r.wall);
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

    // AAC over HTTP (audio/aac), paced at 16000 bytes/s after a 2 s burst.
    {
        std::string dir = "/tmp/uniplayer_bench_" + std::to_string(getpid());
        std::string aac = dir + "/tone.aac";
        std::string cmd = "mkdir -p " + dir +
                          " && ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                          "sine=frequency=440:sample_rate=44100:duration=" +
                          std::to_string(seconds + 10) + " -ac 2 -c:a aac -b:a 128k -f adts " + aac;
        if (std::system(cmd.c_str()) != 0) return 1;
        std::string routes = "{\"/live\": {\"file\": \"" + aac +
                             "\", \"type\": \"audio/aac\", \"rate\": 16000, \"burst\": 32000}}";
        auto srv = startServer({kFixtures + "status_pages.py", "--routes", routes});
        if (!srv) return 1;
        report("AAC 128 kbit/s (http)", run("http://127.0.0.1:" + std::to_string(srv->port) + "/live", seconds));
        std::system(("rm -rf " + dir).c_str());
    }
    return 0;
}
