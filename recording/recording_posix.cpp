// The recording SDK library's POSIX part: dlopen, dladdr, /proc/self/cmdline, a file of mode 0600.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "recording/recording_platform.h"

namespace recording {

const char* const kDefaultRealSdk = "libsdtapi_real.so";

std::string environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) {
        return ".";
    }
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

void* openLibrary(const std::string& path, std::string& error) {
    // Kept loaded for the process, as the host keeps the SDK library it loaded.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown reason";
    }
    return library;
}

void* findFunction(void* library, const char* name) {
    return dlsym(library, name);
}

std::vector<std::string> commandLine() {
    std::vector<std::string> arguments;
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    while (std::getline(file, argument, '\0')) {
        arguments.push_back(argument);
    }
    return arguments;
}

std::string currentDirectory() {
    std::error_code error;
    return std::filesystem::current_path(error).string();
}

RecordingFile::RecordingFile(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
        // A file left by someone with another mask is narrowed too.
        fchmod(fd_, 0600);
    }
}

RecordingFile::~RecordingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RecordingFile::isOpen() const {
    return fd_ >= 0;
}

void RecordingFile::append(const std::string& line) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace recording
