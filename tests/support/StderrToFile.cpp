/*
 * Points descriptor 2 itself at a file, so C stdio, C++ streams and raw writes are all caught, and
 * restores the saved descriptor at the end.
 */
#include "support/StderrToFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

namespace kvn::test {

StderrToFile::StderrToFile(std::string path) : path_(std::move(path)) {
    // Text buffered earlier goes to the old stderr, not the file.
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
}

StderrToFile::~StderrToFile() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
}

std::string StderrToFile::text() const {
    std::fflush(stderr);
    std::ifstream f(path_);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace kvn::test
