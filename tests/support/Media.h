#pragma once
// Media files for tests, made by the ffmpeg command-line tool.
#include <string>

namespace kvn::test {

// Runs `ffmpeg -hide_banner -nostdin -loglevel error -y <args> '<out>'`;
// true when it succeeded and left a non-empty file at out. args holds the
// input and encoding options, e.g. "-f lavfi -i sine=frequency=440:duration=2 -c:a libmp3lame".
bool runFfmpeg(const std::string& args, const std::string& out);

}  // namespace kvn::test
