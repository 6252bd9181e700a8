#pragma once
// The corpus replay tests: every file of corpus/<name>/, found when the test
// runs (so a new seed needs no build change), goes through the harness's
// check; a broken check is a failure that names the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"

namespace kvn::fuzz {
inline void replayCorpus(const std::string& name, const std::function<void(const std::string&)>& check) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KVN_FUZZ_CORPUS_DIR) / name;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    ASSERT_FALSE(ec) << dir << ": " << ec.message();
    ASSERT_FALSE(files.empty()) << "no seeds in " << dir;
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << "cannot read " << file;
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        try {
            check(text);
        } catch (const CheckFailed& failed) {
            ADD_FAILURE() << failed.what();
        }
    }
}
}  // namespace kvn::fuzz
