#include "support/Media.h"

#include <sys/stat.h>

#include <cstdlib>

namespace kvn::test {

bool runFfmpeg(const std::string& args, const std::string& out) {
    std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y " + args + " '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    struct stat st;
    return ::stat(out.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace kvn::test
