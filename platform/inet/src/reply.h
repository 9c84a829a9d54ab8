#pragma once

// Reading a reply: finding and parsing its head, deciding how its body is framed and taking the
// body out of the received bytes. No I/O here. Deliberately more lenient than a strict HTTP parser
// where machines are known to be sloppy (bare LF line ends, odd Content-Length texts), and strict
// where leniency would lose data or let a reply grow without bound.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::inet::detail {

// Every head of one reply together (interim ones included) stays below this.
inline constexpr std::size_t kMaxHead = 64 * 1024;

struct Head {
    int minor = 0;
    int status = 0;
    std::string raw;
    std::vector<std::pair<std::string, std::string>> fields;  // name, value without surrounding blanks

    std::optional<std::string> Find(std::string_view name) const;
};

// "HTTP/1.x NNN" at the start of a status line.
bool ParseStatusLine(std::string_view line, int& minor, int& status);
// False when the first line is no status line.
bool ParseHead(std::string_view raw, Head& head);

// Finds the end of a head at the front of the received bytes, remembering how far it looked.
class HeadScanner {
public:
    enum class Result { NeedMore, Complete, Bad };

    // Blank lines in front of the status line are removed from `in` and counted in Dropped().
    Result Scan(std::string& in);
    // After Complete: the head is the first Length() bytes of `in`.
    std::size_t Length() const noexcept { return length_; }
    std::size_t Dropped() const noexcept { return dropped_; }
    // For the next head, once the caller removed the previous one from `in`.
    void Restart() noexcept;

private:
    std::size_t pos_ = 0;
    std::size_t lineStart_ = 0;
    std::size_t length_ = 0;
    std::size_t dropped_ = 0;
    bool firstLine_ = true;
};

enum class Framing { None, Length, Chunked, ToEnd };

struct BodyPlan {
    Framing framing = Framing::ToEnd;
    std::uint64_t length = 0;  // Framing::Length
};

// Empty when the reply's lengths contradict each other.
std::optional<BodyPlan> PlanBody(const Head& head);

// Digits alone, within 63 bits, surrounding blanks allowed.
std::optional<std::uint64_t> ParseLength(std::string_view text);

class BodyDecoder {
public:
    BodyDecoder() = default;
    explicit BodyDecoder(BodyPlan plan);

    // Moves body bytes from the front of `in` into `out`; returns how many.
    std::size_t Take(std::string& in, char* out, std::size_t room);
    // How many bytes may be read from the connection straight into the caller's buffer while `in`
    // is empty (0 for chunked bodies, which need decoding).
    std::uint64_t DirectRoom() const noexcept;
    void TookDirect(std::size_t count) noexcept;
    // The connection ended: true when that is a proper end of the body.
    bool EndOfInput() noexcept;

    bool Done() const noexcept { return done_; }
    bool Bad() const noexcept { return bad_; }

private:
    enum class Chunk { Size, Data, DataEnd, Trailer };
    bool TakeLine(std::string& in, std::string_view& line, std::size_t& used);

    BodyPlan plan_;
    std::uint64_t remaining_ = 0;
    Chunk chunk_ = Chunk::Size;
    std::size_t trailer_ = 0;
    bool done_ = false;
    bool bad_ = false;
};

}  // namespace platform::inet::detail
