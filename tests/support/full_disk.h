// A folder on a nearly full disk, for tests of what a full disk does to a file being written.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#endif

// Where the process may mount (root on Linux), `folder` gets a small memory file system of its
// own, which fill() fills up but for a little room. Elsewhere fill() limits every file the
// process writes from then on to that room (RLIMIT_FSIZE), which a write meets the same way, but
// `folder` stays on the file system it is on. Unmounted, or the limit lifted, when it goes.
class FullDisk {
public:
    // `folder` exists and is empty.
    explicit FullDisk(std::filesystem::path folder) : folder_(std::move(folder)) {
#if defined(_WIN32)
        unavailable_ = "Windows lets a test neither mount a small file system nor limit file sizes";
#else
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0) {
            mounted_ = true;
            return;
        }
        const std::string whyNotMounted = std::strerror(errno);
        if (::getrlimit(RLIMIT_FSIZE, &previousLimit_) != 0) {
            unavailable_ = "no tmpfs (" + whyNotMounted + ") and no file size limit (" +
                           std::strerror(errno) + ")";
        }
#endif
    }

    ~FullDisk() {
#if !defined(_WIN32)
        if (mounted_) {
            // Detached even while a file or the current directory is still open on it.
            ::umount2(folder_.c_str(), MNT_DETACH);
        } else if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &previousLimit_);
            ::signal(SIGXFSZ, previousHandler_);
        }
#endif
    }

    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Why this machine gives no full disk; empty when it does.
    const std::string& unavailable() const {
        return unavailable_;
    }
    // Whether `folder` is a file system of its own, so that a file moved there from elsewhere is
    // copied.
    bool ownFileSystem() const {
        return mounted_;
    }

    // From now on a file written in `folder` gets about `room` bytes (whole pages) and no more.
    void fill(std::size_t room) {
#if !defined(_WIN32)
        if (mounted_) {
            const std::filesystem::path filler = folder_ / "filler";
            {
                std::ofstream out(filler, std::ios::binary);
                const std::vector<char> block(4096, 'f');
                while (out.write(block.data(), static_cast<std::streamsize>(block.size())) &&
                       out.flush()) {
                }
            }
            const std::uintmax_t size = std::filesystem::file_size(filler);
            std::filesystem::resize_file(filler, size > room ? size - room : 0);
            return;
        }
        // A write past the limit fails with EFBIG instead of ending the process.
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previousLimit_;
        limit.rlim_cur = static_cast<rlim_t>(room);
        limited_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
#else
        static_cast<void>(room);
#endif
    }

private:
    std::filesystem::path folder_;
    std::string unavailable_;
    bool mounted_ = false;
#if !defined(_WIN32)
    bool limited_ = false;
    rlimit previousLimit_{};
    void (*previousHandler_)(int) = SIG_DFL;
#endif
};
