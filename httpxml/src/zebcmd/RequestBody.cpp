/*
 * Represents a request body of up to three parts, read in this order: an in-memory head, a region
 * of an open file, and an in-memory tail. OpenFile opens the file and fixes how many of its bytes
 * count. Read fills a buffer across the parts, Size adds them up, Rewind restarts only the memory
 * parts, and Free releases everything. File failures are thrown as FileError with a platform error
 * code and the system's message.
 */
#include "zebcmd/RequestBody.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "httpxml/Errors.h"
#include "platform/error_codes.h"

namespace obxxpars {
namespace {

[[noreturn]] void ThrowFileError(int errnoValue, const std::string& what) {
    // A folder is refused like a file without access.
    const std::uint32_t code =
        errnoValue == EISDIR ? platform::error::kAccessDenied : platform::error::FromErrno(errnoValue);
    throw FileError(code, what + ": " + std::strerror(errnoValue));
}

}  // namespace

std::size_t RequestBody::Stream::Take(char* out, std::size_t room) noexcept {
    // Returns 0 once the stream is used up.
    const std::size_t count = std::min(room, bytes.size() - position);
    std::memcpy(out, bytes.data() + position, count);
    position += count;
    return count;
}

// A stream is made from a value: clang 14 takes a nested struct with member initialisers for not
// default-constructible while its enclosing class is incomplete, and refuses a bare emplace().
std::string& RequestBody::Head() {
    if (!head_) head_.emplace(Stream{});
    return head_->bytes;
}

std::string& RequestBody::Tail() {
    if (!tail_) tail_.emplace(Stream{});
    return tail_->bytes;
}

void RequestBody::OpenFile(const std::string& path, std::int64_t offset, std::int64_t length) {
    // A previous file is closed and fileLeft_ cleared first, so a failed open leaves the body
    // without a file part.
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
    fileLeft_ = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) ThrowFileError(errno, "Cannot open the file " + path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int e = errno;
        ::close(fd);
        ThrowFileError(e, "Cannot read the file " + path);
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        ThrowFileError(EISDIR, "Cannot open the file " + path);
    }
    const std::int64_t size = info.st_size > 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    std::int64_t left = size;
    // With a size of 1000, offset 200 and length 300 the file adds 300 bytes from byte 200; offset
    // 1200 gives 0 bytes and no seek; a length of 0 or less means up to the end.
    if (offset > 0) {
        left = offset < size ? size - offset : 0;
        if (left > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
            const int e = errno;
            ::close(fd);
            ThrowFileError(e, "Cannot seek in the file " + path);
        }
    }
    if (length > 0 && length < left) left = length;
    file_ = fd;
    fileLeft_ = left;
}

// The file is not repositioned: its bytes already read stay consumed.
void RequestBody::Rewind() noexcept {
    if (head_) head_->position = 0;
    if (tail_) tail_->position = 0;
}

void RequestBody::Free() noexcept {
    head_.reset();
    tail_.reset();
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    fileLeft_ = 0;
}

std::int64_t RequestBody::Size() const noexcept {
    std::int64_t size = 0;
    if (head_) size += static_cast<std::int64_t>(head_->bytes.size());
    // fileLeft_ falls as Read consumes the file, while the memory parts count in full whatever
    // their position.
    if (file_ >= 0) size += fileLeft_;
    if (tail_) size += static_cast<std::int64_t>(tail_->bytes.size());
    return size;
}

// Fills out from head, file and tail in turn; fewer than size bytes come back only when every part
// is used up.
std::size_t RequestBody::Read(char* out, std::size_t size) {
    std::size_t got = 0;
    if (head_) got += head_->Take(out, size);
    while (got < size && file_ >= 0 && fileLeft_ > 0) {
        const std::size_t room = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - got, static_cast<std::uint64_t>(fileLeft_)));
        // Each read asks for at most 1 GiB, and the loop goes on for the rest.
        const ssize_t n = ::read(file_, out + got, std::min<std::size_t>(room, 1u << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowFileError(errno, "Cannot read the attached file");
        // The file shrank after the body was built: the announced size cannot be delivered.
        if (n == 0) throw FileError(platform::error::kHandleEof, "The attached file ended early.");
        got += static_cast<std::size_t>(n);
        fileLeft_ -= n;
    }
    if (tail_ && got < size) got += tail_->Take(out + got, size - got);
    return got;
}

}  // namespace obxxpars
