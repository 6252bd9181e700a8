/*
 * Wraps POSIX file calls in helpers that report failure through their return value instead of
 * throwing. The part that needs care is replacing a file: the new bytes are written and synced
 * under a temporary name before a rename puts them in place, so a reader of the path sees the old
 * content or the new, not a mixture. Moving without overwriting likewise leaves the check for an
 * existing target to the kernel, since a separate test beforehand could be overtaken by another
 * process.
 */
#include "platform/foundation/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kvn::files {

std::optional<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Opening a directory read-only succeeds, so it has to be refused here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    // The size is only a hint for the allocation; the loop reads until read() returns 0, so a file
    // that reports size 0 or grows meanwhile is still read to its end.
    if (st.st_size > 0) out.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

namespace {
// "/x/a" gives "/x", "/a" gives "/" and a bare "a" gives ".", so the result can be opened as a
// directory in each case.
std::string dirOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// write() may accept fewer bytes than asked, so the loop goes on from the offset reached; a call
// interrupted by a signal is repeated.
bool writeAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += size_t(n);
    }
    return true;
}

// A rename changes the directory, not the file, so the directory needs its own fsync for the new
// name to survive a power loss. This is best effort: by now the file is in place, and an error
// here is not reported.
void syncDir(const std::string& dir) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}
}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& bytes) {
    std::string tmpl = path + ".tmp-XXXXXX";
    // mkostemp replaces the X's in place, so it needs a writable, null-terminated buffer. The
    // temporary file shares the target's folder because rename() does not work across file
    // systems.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    std::string tmp(name.data());
    // mkstemp creates 0600; stored files are ordinary user files.
    ::fchmod(fd, 0644);
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close() can report a delayed write error, which must stop the rename just as a failed write
    // does.
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    syncDir(dirOf(path));
    return true;
}

bool moveWithoutOverwrite(const std::string& src, const std::string& dst) {
#ifdef SYS_renameat2
    long r = ::syscall(SYS_renameat2, AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
    if (r == 0) return true;
    if (errno == EEXIST) return false;
    // These codes mean that the kernel or file system lacks the flag, so the link() route below is
    // tried. Another error, such as a missing source, is final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
    // The file system cannot rename without replacing: link() fails when dst exists.
    if (::link(src.c_str(), dst.c_str()) != 0) return false;
    // If the old name cannot be removed, the new link is taken back, so the file is not left under
    // both names.
    if (::unlink(src.c_str()) != 0) {
        ::unlink(dst.c_str());
        return false;
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    std::string cur;
    size_t i = 0;
    // Creates each prefix in turn. For "/a/b" the prefixes are "" (skipped), "/a" and "/a/b"; the
    // <= bound lets i pass the end once the last part is done.
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        cur = path.substr(0, slash);
        if (!cur.empty() && !isDirectory(cur)) {
            // Another process may have created the folder since the check, so EEXIST is accepted;
            // if a plain file is in the way, the final isDirectory call returns false.
            if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        i = slash + 1;
    }
    return isDirectory(path);
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    if (!d) return names;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    // Stops at one character so that a root "/" survives: "/" and "/b" give "/b", while "a/" and
    // "//b" give "a/b".
    size_t ae = a.size();
    while (ae > 1 && a[ae - 1] == '/') --ae;
    size_t bs = 0;
    while (bs < b.size() && b[bs] == '/') ++bs;
    std::string out = a.substr(0, ae);
    if (out != "/") out += '/';
    out += b.substr(bs);
    return out;
}

}  // namespace kvn::files
