#pragma once

// A fresh directory of the test's own under the temporary directory, removed
// with all it holds at the end. The tests of one binary run as processes of
// their own at the same time, so a name must follow from nothing they share
// (a counter or gtest's seed is the same in each): it is drawn at random and
// taken only if creating the directory makes it, which no other process can
// also do.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

struct TestTempDir {
    std::filesystem::path path;

    explicit TestTempDir(std::string_view stem) {
        std::random_device entropy;
        std::mt19937_64 draw((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[17];
            std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(draw()));
            path = std::filesystem::temp_directory_path() / (std::string(stem) + "-" + suffix);
            std::error_code error;
            if (std::filesystem::create_directory(path, error)) return;
        }
        std::fprintf(stderr, "no temporary directory could be made for %s\n", path.string().c_str());
        std::abort();
    }
    ~TestTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;

    std::filesystem::path operator/(std::string_view name) const { return path / std::string(name); }
};
