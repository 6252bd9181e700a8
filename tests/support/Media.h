#pragma once
// Media files for tests, made by the ffmpeg command-line tool.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvn::test {

// Runs `ffmpeg -hide_banner -nostdin -loglevel error -y <args> '<out>'`;
// true when it succeeded and left a non-empty file at out. args holds the
// input and encoding options, e.g. "-f lavfi -i sine=frequency=440:duration=2 -c:a libmp3lame".
bool runFfmpeg(const std::string& args, const std::string& out);

// The share of a block's energy at hz (Goertzel): near 1 for a pure tone at
// hz, near 0 without it. The first form reads one channel of interleaved
// 16-bit samples, starting at `first` (a pointer to that channel's first
// sample); the second reads frames samples of a mono signal from `from`, as
// far as the signal goes.
double toneShare(const int16_t* first, size_t frames, int channels, int rate, double hz);
double toneShare(const std::vector<float>& mono, size_t from, size_t frames, int rate, double hz);

}  // namespace kvn::test
