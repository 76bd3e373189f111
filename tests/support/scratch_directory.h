// A new, empty directory of its own under the temporary folder, on every platform.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

// `prefix` followed by a random number; a name that exists already is never reused.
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
