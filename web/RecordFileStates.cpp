#include "web/RecordFileStates.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace kvn::web {

namespace {

// lstat of files that mostly share one folder: each name is looked up in
// its folder's open descriptor instead of walking the whole path again.
class FolderStat {
public:
    FolderStat() = default;
    FolderStat(const FolderStat&) = delete;
    FolderStat& operator=(const FolderStat&) = delete;
    ~FolderStat() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool lstat(const std::string& path, struct stat& st) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size()) return ::lstat(path.c_str(), &st) == 0;
        std::string folder = path.substr(0, slash);
        if (fd_ < 0 || folder != folder_) {
            if (fd_ >= 0) ::close(fd_);
            folder_ = folder;
            fd_ = ::open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd_ < 0) return ::lstat(path.c_str(), &st) == 0;
        return ::fstatat(fd_, path.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

private:
    std::string folder_;
    int fd_ = -1;
};

// What in a watched folder can change a file's kind, size, date or inode.
constexpr uint32_t kWatchedChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Reports after which the watch no longer covers the folder at its path.
constexpr uint32_t kWatchLost = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

RecordFileStates::RecordFileStates(std::vector<std::string> paths) : paths_(std::move(paths)) {}

RecordFileStates::~RecordFileStates() {
    if (inotify_ >= 0) ::close(inotify_);
}

RecordFileStates::States RecordFileStates::look() const {
    FolderStat folders;
    States states;
    states.reserve(paths_.size() * 4);
    struct stat st {};
    for (const std::string& path : paths_) {
        int kind = 0;
        if (!path.empty() && folders.lstat(path, st)) kind = S_ISREG(st.st_mode) ? 1 : 2;
        states.push_back(kind);
        states.push_back(kind == 1 ? int64_t(st.st_size) : 0);
        states.push_back(kind == 1 ? int64_t(st.st_mtim.tv_sec) : 0);
        states.push_back(kind == 1 ? int64_t(st.st_ino) : 0);
    }
    return states;
}

bool RecordFileStates::startWatching() {
    std::set<std::string> folders;
    for (const std::string& path : paths_) {
        size_t slash = path.rfind('/');
        // A file named without its folder is looked at every time.
        if (path.empty()) continue;
        if (slash == std::string::npos || slash + 1 == path.size()) return false;
        folders.insert(slash == 0 ? "/" : path.substr(0, slash));
    }
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return false;
    for (const std::string& path : folders) {
        if (::inotify_add_watch(inotify_, path.c_str(), kWatchedChanges) < 0) return false;
        // Taken after the watch was set: a folder swapped in between is
        // then one the watch does not cover, and is noticed below.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        folders_.push_back({path, st.st_dev, st.st_ino});
    }
    return foldersInPlace();
}

bool RecordFileStates::foldersInPlace() const {
    for (const Folder& f : folders_) {
        struct stat st {};
        if (::stat(f.path.c_str(), &st) != 0 || st.st_dev != f.dev || st.st_ino != f.ino) return false;
    }
    return true;
}

bool RecordFileStates::drainReports() {
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
        ssize_t n = ::read(inotify_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->mask & kWatchLost) return false;
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
}

bool RecordFileStates::reportsPending() const {
    int queued = 0;
    return ::ioctl(inotify_, FIONREAD, &queued) != 0 || queued > 0 || !foldersInPlace();
}

std::shared_ptr<const RecordFileStates::States> RecordFileStates::current() {
    if (watchReady_.load()) {
        // The usual case, with the watch asked outside the lock so that a
        // worker preempted there holds up no other. No reports pending means
        // the last look is good, unless a look began meanwhile (its reading
        // of the reports may be what emptied them): then the slow way.
        const uint64_t begun = started_.load();
        if (!reportsPending()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (watching_ && !looking_ && latest_ && started_.load() == begun) return latest_;
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Without a watch: a look under way may have begun before this call, so
    // only the next one counts.
    const uint64_t need = started_ + 1;
    for (;;) {
        if (looking_) {
            done_.wait(lock);
            continue;
        }
        if (latest_ && (watching_ ? !reportsPending() : finished_ >= need)) return latest_;
        looking_ = true;
        const uint64_t mine = started_.fetch_add(1) + 1;
        bool tryWatch = !watchTried_;
        bool watching = watching_;
        lock.unlock();
        // The watch is set, and reports read, before the look: a change
        // during the look is reported for the next request.
        if (tryWatch) watching = startWatching();
        else if (watching) watching = drainReports() && foldersInPlace();
        std::shared_ptr<const States> made;
        try {
            made = std::make_shared<const States>(look());
        } catch (...) {
            // A failed look leaves the next caller to make another.
            lock.lock();
            looking_ = false;
            watchTried_ = true;
            watching_ = watching;
            watchReady_ = watching;
            latest_.reset();
            done_.notify_all();
            throw;
        }
        lock.lock();
        looking_ = false;
        watchTried_ = true;
        watching_ = watching;
        watchReady_ = watching;
        latest_ = made;
        finished_ = mine;
        done_.notify_all();
        return made;
    }
}

}  // namespace kvn::web
