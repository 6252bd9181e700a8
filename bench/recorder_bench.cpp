// MP3 recording cost.
//  1. Encoding speed: 120 s of 44.1 kHz stereo PCM (tones, then tones with
//     a little noise, which costs LAME more) handed over at once and
//     encoded to a file; audio seconds per CPU second of the process (the
//     encoder runs on one thread, so this is the multiple of real time on
//     one core).
//  2. Live share: 10 s of PCM handed over in 4608-byte chunks at the real
//     rate, as the decoding engine does; the process's CPU time over the
//     wall time is the recorder's share of one core.
// Run: build/bench/recorder_bench
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/Recorder.h"

using namespace kvn;

namespace {

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Music-like test signal: two tones and a little noise, so LAME has work to do.
std::vector<uint8_t> signal(int seconds, int rate, int channels, double noiseLevel = 0.05) {
    std::vector<uint8_t> out(size_t(seconds) * rate * channels * 2);
    auto* s = reinterpret_cast<int16_t*>(out.data());
    unsigned seed = 1;
    for (int i = 0; i < seconds * rate; ++i) {
        seed = seed * 1103515245u + 12345u;
        double noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
        for (int c = 0; c < channels; ++c) {
            double v = 0.3 * std::sin(2 * M_PI * (220 + 110 * c) * i / rate) +
                       0.2 * std::sin(2 * M_PI * 1375 * i / rate) + noiseLevel * noise;
            s[i * channels + c] = int16_t(v * 32767);
        }
    }
    return out;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/kvn-recbench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    const int rate = 44100, channels = 2;
    const size_t chunk = 4608;

    for (double noise : {0.0, 0.05}) {
        const int seconds = 120;
        auto pcm = signal(seconds, rate, channels, noise);
        Recorder rec;
        double c0 = cpuSeconds(), w0 = wallSeconds();
        rec.startRecordAtFilePath(dir + "/speed.mp3", rate, channels);
        for (size_t off = 0; off < pcm.size(); off += chunk)
            rec.enqueData(pcm.data() + off, std::min(chunk, pcm.size() - off));
        rec.stopRecord(true);
        rec.waitUntilFinished();
        double cpu = cpuSeconds() - c0, wall = wallSeconds() - w0;
        std::printf("encoding speed (%s): %d s of 44.1 kHz stereo in %.2f s CPU (%.2f s wall): %.1fx real time on one core\n",
                    noise > 0 ? "tones and noise" : "tones", seconds, cpu, wall, seconds / cpu);
    }
    {
        const int seconds = 10;
        auto pcm = signal(seconds, rate, channels);
        Recorder rec;
        rec.startRecordAtFilePath(dir + "/live.mp3", rate, channels);
        const double chunkSeconds = double(chunk) / (rate * channels * 2);
        double c0 = cpuSeconds(), w0 = wallSeconds();
        size_t n = 0;
        for (size_t off = 0; off < pcm.size(); off += chunk, ++n) {
            rec.enqueData(pcm.data() + off, std::min(chunk, pcm.size() - off));
            double due = w0 + (n + 1) * chunkSeconds;
            double wait = due - wallSeconds();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
        double cpu = cpuSeconds() - c0, wall = wallSeconds() - w0;
        rec.stopRecord(true);
        rec.waitUntilFinished();
        std::printf("live recording: %.1f s of stream, %.3f s CPU: %.1f %% of one core\n", wall, cpu, 100 * cpu / wall);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
