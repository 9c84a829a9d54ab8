#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace obxxpars {

// A built request body: the head stream, then a byte range of the attached file, then the tail
// stream, each of them optional, read out in order.
class RequestBody {
public:
    RequestBody() = default;
    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;
    ~RequestBody() { Free(); }

    // The stream, made empty when there was none.
    std::string& Head();
    std::string& Tail();
    bool HasHead() const noexcept { return head_.has_value(); }

    // Opens the file for reading and places it at `offset` (0 or less: from the start); the range
    // ends `length` bytes later (0 or less: at the end of the file), never beyond the end.
    // Throws FileError: 2 for a missing file, 5 for a folder or a file that may not be read.
    void OpenFile(const std::string& path, std::int64_t offset, std::int64_t length);

    // Back to the start of both streams.
    void Rewind() noexcept;
    // Streams deleted, file closed.
    void Free() noexcept;

    // Full lengths of the streams plus what is left of the file's range.
    std::int64_t Size() const noexcept;

    // Copies the next bytes of the body; fewer than `size` only at its end. Throws FileError when
    // the file cannot be read or ends before its range does.
    std::size_t Read(char* out, std::size_t size);

private:
    struct Stream {
        std::string bytes;
        std::size_t position = 0;
        std::size_t Take(char* out, std::size_t room) noexcept;
    };

    std::optional<Stream> head_;
    std::optional<Stream> tail_;
    int file_ = -1;
    std::int64_t fileLeft_ = 0;  // of the range; counts down as the body is read
};

}  // namespace obxxpars
