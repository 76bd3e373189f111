// The service's files of one user on POSIX systems: the XDG folders, mkdir and open with their
// modes, gmtime_r, and a pipe in place of descriptor 2.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/exit_codes.h"
#include "tools/serve/user_files.h"

namespace {

namespace fs = std::filesystem;

// The variable's value when it holds an absolute path; a relative one is no folder of the
// user's, and an empty one is as good as none.
std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return fs::path(value);
}

// `fd`, moved past the standard descriptors when it took the place of a closed one: nothing meant
// for standard input, output or error reaches it, and no dup2 on descriptor 2 replaces it.
int pastStandardDescriptors(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

}  // namespace

namespace userfiles {

PerUserPlaces perUserPlaces() {
    const std::optional<fs::path> home = absoluteVariable("HOME");
    const auto base = [&home](const char* variable, const char* underHome) {
        if (const std::optional<fs::path> folder = absoluteVariable(variable)) {
            return *folder;
        }
        if (!home) {
            throw Failure(kUsage,
                          std::string("--per-user finds no folder of this user's: neither ") +
                              variable + " nor HOME holds an absolute path");
        }
        return *home / underHome;
    };
    const fs::path config = base("XDG_CONFIG_HOME", ".config") / "idr210";
    const fs::path state = base("XDG_STATE_HOME", ".local/state") / "idr210";
    const std::optional<fs::path> runtime = absoluteVariable("XDG_RUNTIME_DIR");
    return {config / "token", state / "serve.log", runtime ? *runtime / "idr210" : state};
}

std::string makeOwnerOnlyFolders(const fs::path& folder) {
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            return made.string() + ": " + std::strerror(errno);
        }
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return folder.string() + " is no folder";
    }
    return std::string();
}

AppendedFile::~AppendedFile() {
    close();
}

std::string AppendedFile::open(const fs::path& path) {
    close();
    // Never through a link, nor held up by a FIFO's opening.
    const int fd = pastStandardDescriptors(::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd < 0) {
        return std::strerror(errno);
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        ::close(fd);
        return "it is no regular file of this user's";
    }
    // One that was there keeps its mode through open: it is narrowed.
    if (fchmod(fd, 0600) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        return why;
    }
    handle_ = fd;
    size_ = static_cast<std::uintmax_t>(status.st_size);
    return std::string();
}

void AppendedFile::write(const std::string& bytes) {
    std::size_t written = 0;
    while (handle_ >= 0 && written < bytes.size()) {
        const ssize_t count =
            ::write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
        if (count <= 0) {
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    size_ += written;
}

void AppendedFile::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
    size_ = 0;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<DivertedError> divertStandardError() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    for (int& end : ends) {
        end = pastStandardDescriptors(end);
    }
    const int before = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (ends[0] < 0 || ends[1] < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
        for (const int fd : {ends[0], ends[1], before}) {
            closeDescriptor(fd);
        }
        return std::nullopt;
    }
    ::close(ends[1]);
    return DivertedError{ends[0], before};
}

void restoreStandardError(int before) {
    if (before >= 0) {
        dup2(before, STDERR_FILENO);
    } else {
        ::close(STDERR_FILENO);
    }
}

void takeNoSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

long readDescriptor(int fd, char* bytes, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, bytes, count);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

void writeDescriptor(int fd, const char* bytes, std::size_t count) {
    std::size_t written = 0;
    while (written < count) {
        const ssize_t put = ::write(fd, bytes + written, count - written);
        if (put <= 0) {
            if (put < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        written += static_cast<std::size_t>(put);
    }
}

void closeDescriptor(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::function<void()> keyToClose() {
    return {};
}

}  // namespace userfiles
