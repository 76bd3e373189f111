// A buffer that ends right before an inaccessible page, so a read past its end crashes the test
// in every build, not only under AddressSanitizer (which does not see reads inside libc).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

template <typename Buffer>
class GuardedBuffer {
public:
    GuardedBuffer() {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t pages = (sizeof(Buffer) + page - 1) / page;
        length_ = (pages + 1) * page;
        void* base =
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            throw std::runtime_error("no memory for a guarded buffer");
        }
        base_ = static_cast<unsigned char*>(base);
        if (mprotect(base_ + pages * page, page, PROT_NONE) != 0) {
            munmap(base_, length_);
            throw std::runtime_error("guard page refused");
        }
        buffer_ = new (base_ + pages * page - sizeof(Buffer)) Buffer{};
    }
    GuardedBuffer(GuardedBuffer&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)),
          length_(other.length_),
          buffer_(std::exchange(other.buffer_, nullptr)) {}
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(GuardedBuffer&&) = delete;
    ~GuardedBuffer() {
        if (base_ != nullptr) {
            munmap(base_, length_);
        }
    }

    Buffer& operator*() const { return *buffer_; }
    Buffer* operator->() const { return buffer_; }

private:
    unsigned char* base_ = nullptr;
    std::size_t length_ = 0;
    Buffer* buffer_ = nullptr;
};
