#pragma once
// The state of the recordings' files as the records page shows them: for
// each file its kind (0 cannot be examined, 1 regular file, 2 anything else:
// a link, a folder, a pipe), and for a regular file its size, modification
// time (seconds) and inode; four numbers a file, in list order.
//
// Every request must see the files as they are when it arrives, yet looking
// at a hundred files for each of a hundred requests at once is most of what
// the page costs. So the folders that hold the files are watched (inotify):
// while no change in them has been reported since the last look, that look
// is still the files' state and is handed out again, and any report makes
// the next request look again. The kernel queues a report within the call
// that made the change, so a change finished before a request arrived is
// never missed. Requests that ask while a look is under way wait for it and
// take the one after (or that one, when the watch says it is still good).
// Without a watch (none could be set, the kernel dropped reports, a watched
// folder went away) every request has a look of its own that started after
// it arrived, shared with the requests that arrived meanwhile. A watch
// follows its folder, not the folder's path: each request also checks that
// the paths still lead to the watched folders (one stat per folder), so a
// folder or one of its parents moved away and replaced is noticed too.
//
// Any thread; one object per published list of recordings.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvn::web {

class RecordFileStates {
public:
    using States = std::vector<int64_t>;

    // paths: the files, in list order ("" for none: it cannot be examined).
    explicit RecordFileStates(std::vector<std::string> paths);
    ~RecordFileStates();
    RecordFileStates(const RecordFileStates&) = delete;
    RecordFileStates& operator=(const RecordFileStates&) = delete;

    // The files' state no older than this call. Any thread; may wait for a
    // look that another thread is making.
    std::shared_ptr<const States> current();

private:
    States look() const;
    bool startWatching();  // the one looking thread
    bool drainReports();   // the one looking thread; false when the watch can no longer be trusted
    bool reportsPending() const;  // watch set up
    bool foldersInPlace() const;  // after startWatching

    struct Folder {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
    };

    const std::vector<std::string> paths_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool looking_ = false;      // guarded by mutex_: a thread is looking
    bool watchTried_ = false;   // guarded by mutex_
    bool watching_ = false;     // guarded by mutex_: reports since the last look would be pending
    // True while watching_ is: the watch may be asked without mutex_
    // (inotify_ and folders_ are set and stay as they are).
    std::atomic<bool> watchReady_{false};
    // Looks begun (changed under mutex_, read without it too) and the
    // number of the latest one ended (guarded by mutex_).
    std::atomic<uint64_t> started_{0};
    uint64_t finished_ = 0;
    std::shared_ptr<const States> latest_;  // guarded by mutex_: the result of look finished_
    int inotify_ = -1;          // set by the first looking thread before watching_ is set
    std::vector<Folder> folders_;  // likewise: the watched folders
};

}  // namespace kvn::web
