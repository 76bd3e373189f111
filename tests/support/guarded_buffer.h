// A buffer that ends right before an inaccessible page, so a read past its end crashes the test
// in every build, not only under AddressSanitizer (which does not see reads inside libc).
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

// The platform's pages: VirtualAlloc and VirtualProtect on Windows, mmap and mprotect elsewhere.
#if defined(_WIN32)
#include <windows.h>

namespace guarded {

inline std::size_t pageSize() {
    // Windows reports the page size only as a field of this structure.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
inline void* mapPages(std::size_t length) {
    return VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
inline bool protectPage(void* page, std::size_t length) {
    // VirtualProtect fails without a place to store the old protection, even though nobody reads
    // it here.
    DWORD previous = 0;
    return VirtualProtect(page, length, PAGE_NOACCESS, &previous) != 0;
}
inline void unmapPages(void* base, std::size_t) {
    // MEM_RELEASE demands a size of 0 and frees the whole reservation, so the length is left
    // unnamed.
    VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace guarded
#else
#include <sys/mman.h>
#include <unistd.h>

namespace guarded {

inline std::size_t pageSize() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
inline void* mapPages(std::size_t length) {
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null; turning it into null lets the constructor test
    // one value on both platforms.
    return base == MAP_FAILED ? nullptr : base;
}
inline bool protectPage(void* page, std::size_t length) {
    return mprotect(page, length, PROT_NONE) == 0;
}
inline void unmapPages(void* base, std::size_t length) {
    munmap(base, length);
}

}  // namespace guarded
#endif

template <typename Buffer>
class GuardedBuffer {
public:
    GuardedBuffer() {
        const std::size_t page = guarded::pageSize();
        // Rounds up to whole pages and adds one for the guard: with 4096-byte pages a Buffer of
        // 5000 bytes takes 2 pages, so length_ is 12288.
        const std::size_t pages = (sizeof(Buffer) + page - 1) / page;
        length_ = (pages + 1) * page;
        void* base = guarded::mapPages(length_);
        if (base == nullptr) {
            throw std::runtime_error("no memory for a guarded buffer");
        }
        base_ = static_cast<unsigned char*>(base);
        if (!guarded::protectPage(base_ + pages * page, page)) {
            guarded::unmapPages(base_, length_);
            throw std::runtime_error("guard page refused");
        }
        // The last byte of Buffer touches the guard page: 5000 bytes in two 4096-byte pages start
        // at offset 3192. The start stays aligned because sizeof is a multiple of the alignment.
        // The braces value-initialize the object.
        buffer_ = new (base_ + pages * page - sizeof(Buffer)) Buffer{};
    }
    // The mapping itself does not move, so pointers into the buffer stay valid. The source is left
    // with a null base_, which keeps its destructor from unmapping the pages a second time; it
    // must not be dereferenced afterwards.
    GuardedBuffer(GuardedBuffer&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)),
          length_(other.length_),
          buffer_(std::exchange(other.buffer_, nullptr)) {}
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(GuardedBuffer&&) = delete;
    ~GuardedBuffer() {
        if (base_ != nullptr) {
            guarded::unmapPages(base_, length_);
        }
    }

    Buffer& operator*() const { return *buffer_; }
    Buffer* operator->() const { return buffer_; }

private:
    unsigned char* base_ = nullptr;
    std::size_t length_ = 0;
    Buffer* buffer_ = nullptr;
};
