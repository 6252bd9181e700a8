/*
 * Makes a unique folder and, for Home or Bundle, points the process-wide paths at subfolders of
 * it, keeping the earlier values for the destructor. As those settings are global, overlapping
 * objects must end in reverse order of creation, as nested scopes do.
 */
#include "TempDir.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"

namespace kvn::test {

bool removeTree(const std::string& path) {
    struct stat st {};
    // A path lstat cannot examine counts as gone, so removing a missing tree succeeds.
    if (::lstat(path.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            std::vector<std::string> names;
            while (struct dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
            ::closedir(d);
            // Runs after closedir, so recursion holds no directory open and no listing changes
            // while it is read.
            for (const auto& n : names) removeTree(path + "/" + n);
        }
        // Failures below are not collected: anything left makes this rmdir fail, which tells the
        // caller.
        return ::rmdir(path.c_str()) == 0;
    }
    return ::unlink(path.c_str()) == 0;
}

std::string realBundleDir() { return KVN_BUNDLE_DIR; }

TempDir::TempDir(int use) : use_(use) {
    char tmpl[] = "/tmp/kvn-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot create a temporary folder");
    path_ = tmpl;
    if (use_ & Home) {
        files::createDirectories(home());
        prevHome_ = paths::home();
        paths::setHome(home());
    }
    if (use_ & Bundle) {
        files::createDirectories(bundle());
        prevBundle_ = paths::bundle();
        paths::setBundle(bundle());
        strings::reload();
    }
}

TempDir::~TempDir() {
    if (use_ & Home) paths::setHome(prevHome_);
    if (use_ & Bundle) {
        paths::setBundle(prevBundle_);
        strings::reload();
    }
    removeTree(path_);
}

std::string TempDir::file(const std::string& relative) const { return files::join(path_, relative); }

std::string TempDir::write(const std::string& relative, const std::string& bytes) const {
    std::string full = file(relative);
    // For "strings/a.txt" the folder made is path()/strings; for "a.txt" it is path() itself.
    auto slash = full.find_last_of('/');
    files::createDirectories(full.substr(0, slash));
    if (!files::writeFileAtomically(full, bytes)) throw std::runtime_error("cannot write " + full);
    return full;
}

}  // namespace kvn::test
