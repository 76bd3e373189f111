// Put before the C library (LD_PRELOAD) in runs of the command-line host: with
// IDR210_TEST_LISTINGS set it names on standard error every folder "img" opened for listing, with
// IDR210_TEST_CHMOD_FAILS set it makes every fchmod and fchmodat fail as on a file system that
// keeps no modes.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool isImg(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : name, "img") == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) DIR* opendir(const char* name) {
    if (std::getenv("IDR210_TEST_LISTINGS") != nullptr && isImg(name)) {
        std::fprintf(stderr, "preload: img listed\n");
    }
    static const auto real = next<DIR* (*)(const char*)>("opendir");
    return real(name);
}

extern "C" __attribute__((visibility("default"))) int fchmod(int fd, mode_t mode) {
    if (std::getenv("IDR210_TEST_CHMOD_FAILS") != nullptr) {
        errno = EPERM;
        return -1;
    }
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    return real(fd, mode);
}

extern "C" __attribute__((visibility("default"))) int fchmodat(int folder, const char* path,
                                                               mode_t mode, int flags) {
    if (std::getenv("IDR210_TEST_CHMOD_FAILS") != nullptr) {
        errno = EPERM;
        return -1;
    }
    static const auto real = next<int (*)(int, const char*, mode_t, int)>("fchmodat");
    return real(folder, path, mode, flags);
}
