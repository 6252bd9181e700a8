#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kvn::files {
std::optional<std::string> readFile(const std::string& path);
// Writes to "<path>.tmp-XXXX" in the same folder, fsyncs, renames over path.
bool writeFileAtomically(const std::string& path, const std::string& bytes);
// Moves src to dst only when dst does not exist (renameat2 RENAME_NOREPLACE,
// falling back to link+unlink); never overwrites. False when dst exists or on error.
bool moveWithoutOverwrite(const std::string& src, const std::string& dst);
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
bool createDirectories(const std::string& path);
// Entry names of a folder (no "." or ".."), sorted byte-wise.
std::vector<std::string> listDirectory(const std::string& path);
bool removeFile(const std::string& path);
// Joins with exactly one "/" between the parts.
std::string join(const std::string& a, const std::string& b);
}  // namespace kvn::files
