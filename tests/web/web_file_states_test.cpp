// The records page's view of the recordings' files is handed out again
// while nothing changed, so every way a file can change must still show in
// the very next look, and a look must never be older than its request.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "web/RecordFileStates.h"

using namespace kvn;
using namespace kvn::test;
namespace fs = std::filesystem;

namespace {

// The files' state looked up directly, as the page would show it.
web::RecordFileStates::States direct(const std::vector<std::string>& paths) {
    web::RecordFileStates::States out;
    for (const auto& p : paths) {
        struct stat st {};
        int kind = 0;
        if (!p.empty() && ::lstat(p.c_str(), &st) == 0) kind = S_ISREG(st.st_mode) ? 1 : 2;
        out.push_back(kind);
        out.push_back(kind == 1 ? int64_t(st.st_size) : 0);
        out.push_back(kind == 1 ? int64_t(st.st_mtim.tv_sec) : 0);
        out.push_back(kind == 1 ? int64_t(st.st_ino) : 0);
    }
    return out;
}

void append(const std::string& path, size_t bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(bytes, 'x');
}

}  // namespace

TEST(RecordFileStates, EveryKindOfChangeShowsInTheNextLook) {
    TempDir dir;
    const std::string folder = dir.file("home/Documents");
    const std::string outside = dir.write("outside.mp3", "elsewhere");
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) paths.push_back(dir.write("home/Documents/rec" + std::to_string(i) + ".mp3", "abc"));
    paths.push_back("");                           // no recording
    paths.push_back(folder + "/missing.mp3");      // appears later
    web::RecordFileStates states(paths);

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"a file grows", [&] { append(paths[0], 5000); }},
        {"a file is cut short", [&] { ASSERT_EQ(::truncate(paths[1].c_str(), 1), 0); }},
        {"a file gets another date",
         [&] { fs::last_write_time(paths[2], fs::last_write_time(paths[2]) - std::chrono::hours(30)); }},
        {"a file becomes a link", [&] { fs::remove(paths[3]); fs::create_symlink(outside, paths[3]); }},
        {"a file becomes a pipe", [&] { fs::remove(paths[4]); ASSERT_EQ(::mkfifo(paths[4].c_str(), 0600), 0); }},
        {"a file becomes a folder", [&] { fs::remove(paths[5]); fs::create_directory(paths[5]); }},
        {"a file goes", [&] { fs::remove(paths[6]); }},
        {"another file is moved in its place",
         [&] { fs::rename(dir.write("home/Documents/new.tmp", "replaced!"), paths[7]); }},
        {"a missing file appears", [&] { dir.write("home/Documents/missing.mp3", "here now"); }},
        {"the folder is swapped for another",
         [&] {
             fs::rename(folder, dir.file("Old"));
             dir.write("home/Documents/rec0.mp3", "a new folder's file");
         }},
        {"a file of the new folder grows", [&] { append(paths[0], 100); }},
    };
    ASSERT_EQ(*states.current(), direct(paths));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(*states.current(), direct(paths));
        EXPECT_EQ(*states.current(), direct(paths));  // and it stays right when nothing changed
    }
}

TEST(RecordFileStates, NoLookIsOlderThanItsRequest) {
    TempDir dir;
    const std::string growing = dir.write("home/Documents/growing.mp3", "");
    std::vector<std::string> paths = {growing};
    for (int i = 0; i < 50; ++i) paths.push_back(dir.write("home/Documents/r" + std::to_string(i) + ".mp3", "x"));
    web::RecordFileStates states(paths);

    // One thread appends a byte at a time, counting what it has finished;
    // readers check that each look shows at least what was finished before
    // they asked.
    std::atomic<int64_t> written{0};
    std::atomic<bool> stop{false};
    std::atomic<int> stale{0}, looks{0};
    std::thread writer([&] {
        int fd = ::open(growing.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        while (!stop && written < 20000) {
            if (::write(fd, "x", 1) == 1) ++written;
        }
        ::close(fd);
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                int64_t before = written.load();
                auto s = states.current();
                if ((*s)[0] != 1 || (*s)[1] < before) ++stale;
                ++looks;
            }
        });
    }
    for (auto& t : readers) t.join();
    stop = true;
    writer.join();
    EXPECT_EQ(stale.load(), 0) << "of " << looks.load() << " looks";
    EXPECT_EQ(*states.current(), direct(paths));
}
