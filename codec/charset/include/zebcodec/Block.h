#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace zebcodec {

// An output block of the library's heap. It is freed on every failure path and handed to the
// caller only on success; ZebCodecFree releases it then.
template <class T>
class Block {
public:
    // Room for `count` units; never a zero-sized allocation, so an empty output is still a block.
    explicit Block(std::size_t count) : capacity_(count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        data_ = static_cast<T*>(std::malloc((count ? count : 1) * sizeof(T)));
        if (!data_) throw std::bad_alloc();
    }
    Block(Block&& other) noexcept : data_(std::exchange(other.data_, nullptr)), capacity_(other.capacity_) {}
    Block& operator=(Block&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            capacity_ = other.capacity_;
        }
        return *this;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { std::free(data_); }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t capacity() const noexcept { return capacity_; }

    // Gives back what lies beyond the first `count` units when more than half the block is unused.
    // Reallocating less often keeps the allocator reusing the same memory for like-sized outputs.
    void ShrinkTo(std::size_t count) noexcept {
        if (count >= capacity_ / 2 || capacity_ - count < 4096) return;
        if (void* smaller = std::realloc(data_, (count ? count : 1) * sizeof(T))) {
            data_ = static_cast<T*>(smaller);
            capacity_ = count;
        }
    }

    // Hands the block and its length to the caller. A length that the caller's type cannot hold
    // is a failure, and the block stays ours.
    template <class Out, class Len>
    void HandOver(Out** out, std::size_t length, Len* outLen) {
        if (length > static_cast<std::size_t>(std::numeric_limits<Len>::max()))
            throw std::length_error("output too long");
        *out = reinterpret_cast<Out*>(std::exchange(data_, nullptr));
        *outLen = static_cast<Len>(length);
    }

private:
    T* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// An output of `length` units in its block; text outputs have a NUL after them.
template <class T>
struct Output {
    Block<T> block;
    std::size_t length;
};

}  // namespace zebcodec
