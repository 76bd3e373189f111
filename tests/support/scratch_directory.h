// A new, empty directory of its own under the temporary folder, on every platform.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

// `prefix` followed by a random number; a name that exists already is never reused, so runs of
// the same suite at the same time never share a directory.
inline std::filesystem::path makeScratchDirectory(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = parent / (prefix + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            return candidate;
        }
    }
    throw std::runtime_error("cannot make a scratch directory under " + parent.string());
}

// A scratch directory named after the running test, "<prefix><suite>.<test>-<random>", so that
// one left behind by a crash says whose it was.
inline std::filesystem::path makeTestScratchDirectory(const std::string& prefix) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return makeScratchDirectory(prefix + name + "-");
}

// Removes `directory` with everything in it; answers the error of the last attempt. Under Wine a
// program that has just ended may keep its current folder a moment longer, so a refused removal
// is tried again for up to two seconds.
inline std::error_code removeScratchDirectory(const std::filesystem::path& directory) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::error_code error;
    while (std::filesystem::remove_all(directory, error),
           error && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return error;
}
