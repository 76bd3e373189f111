// A file read whole: a regular file alone, within a bound, failures in the system's words.
#include "sdk/simulator/whole_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace wholefile {

std::string openProblem(const std::string& path) {
    if (path.empty()) {
        return "an empty name names no file";
    }
    // Only a regular file is opened: a device never ends and a FIFO blocks the opening.
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::u8path(path), error);
    if (std::filesystem::is_directory(status)) {
        return "a folder, not a file";
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return "not a regular file (a device, a FIFO or a socket)";
    }
    // The library's opening leaves the system's reason in errno.
    const std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    if (!file) {
        return std::string("cannot be opened: ") + std::strerror(errno);
    }
    return std::string();
}

std::string read(const std::string& path, const std::string& name, std::size_t limit) {
    const std::string where = name + " '" + path + "': ";
    const std::string problem = openProblem(path);
    if (!problem.empty()) {
        throw std::runtime_error(where + problem);
    }
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    // Up to one byte past the limit, which tells a file that is too large, even one that grows
    // while it is read.
    std::string text;
    char chunk[65536];
    while (text.size() <= limit && file.read(chunk, sizeof chunk).gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
    if (text.size() > limit) {
        throw std::runtime_error(where + "larger than the " + std::to_string(limit >> 20) +
                                 " MiB a " + name + " may have");
    }
    return text;
}

}  // namespace wholefile
