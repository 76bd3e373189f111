// The recording SDK library's POSIX part: dlopen, dladdr, /proc/self/cmdline, a file of mode 0600.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "recording/recording_platform.h"

namespace recording {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr const char* kCrashNames[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT"};
constexpr std::size_t kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];

// The handlers the signals had before the watched call; one call is watched at a time, as the
// recording library makes its calls one after another.
struct sigaction previousActions[kCrashSignalCount];
// The watch of the thread inside a watched call, in the process's static TLS rather than in a
// block __tls_get_addr allocates on its first use, which LeakSanitizer's scan at the program's exit
// misread (and crashed on) after a session of idr210 uid without a card.
__attribute__((tls_model("initial-exec"))) thread_local const CrashWatch* currentWatch = nullptr;

void restorePreviousActions() {
    for (std::size_t i = 0; i < kCrashSignalCount; ++i) {
        sigaction(kCrashSignals[i], &previousActions[i], nullptr);
    }
}

// Tells the watch, puts the previous handlers back and returns: the faulting instruction runs
// again and meets them. A signal that was sent (raise, abort, kill) comes from no instruction that
// runs again: it is sent anew, held back until the return and then taken by the previous
// handlers, as without this library.
void onCrash(int signal, siginfo_t* info, void*) {
    const CrashWatch* watch = currentWatch;
    currentWatch = nullptr;
    if (watch != nullptr) {
        for (std::size_t i = 0; i < kCrashSignalCount; ++i) {
            if (kCrashSignals[i] == signal) {
                watch->crashed(kCrashNames[i], watch->context);
            }
        }
    }
    restorePreviousActions();
    if (info->si_code <= 0) {
        raise(signal);
    }
}

}  // namespace

int callWatched(int (*call)(void*), void* callContext, const CrashWatch& watch) {
    struct sigaction action {};
    action.sa_sigaction = onCrash;
    // On the thread's own signal stack when it has one, for a crash that ran out of stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kCrashSignalCount; ++i) {
        sigaction(kCrashSignals[i], &action, &previousActions[i]);
    }
    currentWatch = &watch;
    const int result = call(callContext);
    currentWatch = nullptr;
    restorePreviousActions();
    return result;
}

const char* const kDefaultRealSdk = "libsdtapi_real.so";

std::string environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) {
        return "";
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

bool isInThisLibrary(void* function) {
    Dl_info found{};
    Dl_info own{};
    return dladdr(function, &found) != 0 &&
           dladdr(reinterpret_cast<void*>(&isInThisLibrary), &own) != 0 &&
           found.dli_fbase == own.dli_fbase;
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

RecordingFile::RecordingFile(const std::string& path) {
    // Never through a symbolic link, which may lead anywhere, nor blocked by a FIFO.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        return;
    }
    // Only a regular file of this user's, narrowed to mode 0600 in case it was left with another
    // mask: the owner of a file another user left could read it or widen its mode again.
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        fchmod(fd, 0600) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

RecordingFile::~RecordingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RecordingFile::isOpen() const {
    return fd_ >= 0;
}

void RecordingFile::append(const char* text, std::size_t size) {
    const char* data = text;
    std::size_t left = size;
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
