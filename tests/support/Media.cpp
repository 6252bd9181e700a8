#include "support/Media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kvn::test {

bool runFfmpeg(const std::string& args, const std::string& out) {
    std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y " + args + " '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    struct stat st;
    return ::stat(out.c_str(), &st) == 0 && st.st_size > 0;
}

namespace {

// The sample at i and the count of samples, whatever the sample type.
template <typename At>
double goertzelShare(At at, size_t count, size_t frames, int rate, double hz) {
    const double w = 2 * M_PI * hz / rate, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (size_t i = 0; i < count; ++i) {
        const double v = at(i);
        energy += v * v;
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A pure tone of amplitude A over N samples: power ~ (A N / 2)^2, energy ~ A^2 N / 2.
    return energy > 0 ? 2 * power / (double(frames) * energy) : 0;
}

}  // namespace

double toneShare(const int16_t* first, size_t frames, int channels, int rate, double hz) {
    return goertzelShare([&](size_t i) { return double(first[i * size_t(channels)]); }, frames, frames, rate, hz);
}

double toneShare(const std::vector<float>& mono, size_t from, size_t frames, int rate, double hz) {
    const size_t count = from < mono.size() ? std::min(frames, mono.size() - from) : 0;
    return goertzelShare([&](size_t i) { return double(mono[from + i]); }, count, frames, rate, hz);
}

}  // namespace kvn::test
