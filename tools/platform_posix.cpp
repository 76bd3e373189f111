// The command-line host on POSIX systems: dlopen, /proc/self/exe, signals, stat, statvfs and a
// socket option.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/platform.h"

namespace {

// The SDK library the module depends on, by the name it is loaded under.
constexpr const char* kSdkLibrary = "libsdtapi.so";

sigset_t stopSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGPIPE);
    return signals;
}

}  // namespace

namespace platform {

const char* const kModuleFileName = "hardware_IDR210.so";

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> hostPath(const std::string& path) {
    return path;
}

std::string fromHostPath(const std::string& path) {
    return path;
}

void prepareProcess() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipeSignal, nullptr);
    // The SDK writes the visitor's picture with the mode its process allows, and a move keeps it.
    umask(S_IRWXG | S_IRWXO);
}

std::string besideThisProgram(const char* name) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return name;
    }
    const std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + name;
}

bool standardInputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool standardErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool outputPipeClosed() {
    return errno == EPIPE;
}

bool outputReaderGone() {
    // With no event asked for, poll() answers only an error, a hang-up or a closed descriptor.
    pollfd output{STDOUT_FILENO, 0, 0};
    return poll(&output, 1, 0) == 1;
}

void* openLibrary(const std::string& path, std::string& error) {
    // A host keeps each module's symbols to itself.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown reason";
    }
    return library;
}

void closeLibrary(void* library) {
    dlclose(library);
}

void* sdkFunction(void* library, const char* name) {
    // The module's own dependencies hold the SDK library, and the module was opened with its
    // symbols kept local, so the lookup goes through the module's handle.
    return dlsym(library, name);
}

std::string libraryOf(void* function) {
    Dl_info where{};
    if (dladdr(function, &where) == 0 || where.dli_fname == nullptr) {
        return std::string();
    }
    return where.dli_fname;
}

void keepSdkLoaded() {
    if (void* sdk = dlopen(kSdkLibrary, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        dlclose(sdk);
    }
}

Instant changeClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<Instant>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::optional<FileStamp> regularFileStamp(const std::filesystem::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return FileStamp{status.st_ino, static_cast<Instant>(status.st_ctim.tv_sec) * 1000000000 +
                                        status.st_ctim.tv_nsec};
}

std::string whyNotWritable(const std::filesystem::path& folder) {
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::strerror(errno);
    }
    return std::string();
}

std::string whyHeldOpen(const std::filesystem::path&) {
    return std::string();
}

std::optional<std::uintmax_t> freeBytes(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (statvfs(folder.c_str(), &disk) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
}

std::string keepForOwnerAlone(const std::filesystem::path& path) {
    if (fchmodat(AT_FDCWD, path.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::strerror(errno);
    }
    return std::string();
}

std::string whyNotOwnersOnly(const std::filesystem::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::strerror(errno);
    }
    // Its owner may widen its mode again at any time.
    if (status.st_uid != geteuid()) {
        return "belongs to another user than this program's; chown or a new file of this user's "
               "keeps it this user's";
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "may be read or written by group or others; chmod 600 keeps it the owner's";
    }
    return std::string();
}

void keepPortExclusive(std::uintptr_t socket) {
    const int yes = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool writeOwnerOnlyFile(const std::string& path, const std::string& bytes, bool replace,
                        std::string* why) {
    // Never through a link, nor held up by a FIFO's opening.
    const int fd = ::open(
        path.c_str(),
        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (replace ? 0 : O_EXCL), 0600);
    if (fd < 0) {
        if (why != nullptr) {
            *why = std::strerror(errno);
        }
        return false;
    }
    // Only a regular file of this user's; an existing one keeps its mode through open: it is
    // narrowed too, and emptied only then.
    struct stat status {};
    const bool own =
        fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
    bool whole = own && fchmod(fd, 0600) == 0 && ftruncate(fd, 0) == 0;
    if (!whole && why != nullptr) {
        *why = own ? std::strerror(errno) : "it is no regular file of this user's";
    }
    std::size_t written = 0;
    while (whole && written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        whole = count > 0;
        written += whole ? static_cast<std::size_t>(count) : 0;
    }
    return ::close(fd) == 0 && whole;
}

bool randomBytes(unsigned char* bytes, std::size_t count) {
    // Up to 256 bytes come whole from one call, which no signal cuts short once the system's
    // generator is ready.
    return count <= 256 && getrandom(bytes, count, 0) == static_cast<ssize_t>(count);
}

std::string runThisProgramInstead(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    return std::strerror(errno);
}

}  // namespace platform

StopSignals::StopSignals() {
    const sigset_t signals = stopSignalSet();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

bool StopSignals::wait(int ms) {
    const sigset_t signals = stopSignalSet();
    const timespec interval{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (!stopped_) {
        if (sigtimedwait(&signals, nullptr, &interval) > 0) {
            stopped_ = true;
        } else if (errno != EINTR) {
            return true;
        }
    }
    return false;
}

bool StopSignals::stopped() {
    return !wait(0);
}
