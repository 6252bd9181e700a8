#pragma once
// This process's stderr into a file while the object lives, so a test can
// read what the code under test said there (and show that it said nothing).
#include <string>

namespace kvn::test {

class StderrToFile {
public:
    explicit StderrToFile(std::string path);
    ~StderrToFile();
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

    // Everything written to stderr since the object was made.
    std::string text() const;

private:
    std::string path_;
    int saved_ = -1;
};

}  // namespace kvn::test
