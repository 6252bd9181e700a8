#pragma once
// The two file-name extension tests the skin loader uses. Exact and
// case-sensitive on purpose: "PNG", "jpeg" and "KVNS" are not accepted.
#include <string>

namespace kvn {

class Utils {
public:
    // True exactly for "kvns".
    static bool isSkinExtension(const std::string& ext);
    // True exactly for "png", "gif" or "jpg".
    static bool isImageExtension(const std::string& ext);
    // The text after the last point of a file name ("" when it has none).
    static std::string pathExtension(const std::string& name);
    // The last component of a path, ignoring trailing slashes.
    static std::string lastPathComponent(const std::string& path);
};

}  // namespace kvn
