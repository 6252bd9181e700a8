/*
 * Splits names at slashes and points, and compares extensions exactly.
 */
#include "skins/Utils.h"

namespace kvn {

bool Utils::isSkinExtension(const std::string& ext) { return ext == "kvns"; }

bool Utils::isImageExtension(const std::string& ext) {
    return ext == "png" || ext == "gif" || ext == "jpg";
}

std::string Utils::lastPathComponent(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    // A path of slashes alone gives "/".
    if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
    size_t slash = path.rfind('/', end);
    // For "a/b.kvns//", end is 7 and slash is 1, so substr(2, 6) gives "b.kvns".
    return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

std::string Utils::pathExtension(const std::string& name) {
    std::string last = lastPathComponent(name);
    size_t dot = last.rfind('.');
    if (dot == std::string::npos) return {};
    // "a." gives an empty extension, ".kvns" gives "kvns".
    return last.substr(dot + 1);
}

}  // namespace kvn
