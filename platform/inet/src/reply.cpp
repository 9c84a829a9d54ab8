/*
 * Turns received reply bytes into a parsed head and a decoded body, without doing any I/O.
 * HeadScanner finds where a head ends in a growing buffer. ParseHead splits that slice into a
 * status and fields, and PlanBody picks the body framing from those fields. BodyDecoder then
 * consumes body bytes from the same buffer the head came from. The caller owns that buffer; the
 * scanner's caller and the decoder erase what they use from its front, so the bytes after a head
 * stay in place for the decoder.
 */
#include "reply.h"

#include "platform/ascii.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform::inet::detail {

using platform::ascii::EqualsNoCase;
using platform::ascii::Trim;

namespace {

// Longest chunk-size line the decoder waits for without a line end before it marks the body bad.
constexpr std::size_t kMaxChunkLine = 4096;
// Lengths and chunk sizes must fit a signed 64-bit value, so larger texts are rejected instead of
// wrapping.
constexpr std::uint64_t kMaxLength = std::numeric_limits<std::int64_t>::max();

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for any non-hex character, which ends the digit run of a chunk-size line.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Drops one trailing CR so that CRLF and bare LF line ends read the same.
std::string_view WithoutCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

// Linear, case-insensitive search; when a name appears more than once, the first field's value is
// returned.
std::optional<std::string> Head::Find(std::string_view name) const {
    for (const auto& [n, v] : fields)
        if (EqualsNoCase(n, name)) return v;
    return std::nullopt;
}

bool ParseStatusLine(std::string_view line, int& minor, int& status) {
    constexpr std::string_view kPrefix = "HTTP/1.";
    // Requires at least one byte after the prefix, so line[i] below is in range.
    if (line.size() < kPrefix.size() + 1 || line.substr(0, kPrefix.size()) != kPrefix) return false;
    std::size_t i = kPrefix.size();
    if (!IsDigit(line[i])) return false;
    minor = line[i++] - '0';
    if (i >= line.size() || line[i] != ' ') return false;
    while (i < line.size() && line[i] == ' ')
        ++i;
    // After the spaces there must be three digits; "HTTP/1.1 404 Not Found" gives minor 1 and
    // status 404.
    if (line.size() - i < 3 || !IsDigit(line[i]) || !IsDigit(line[i + 1]) || !IsDigit(line[i + 2]))
        return false;
    status = (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
    i += 3;
    // The code must end the line or be followed by a blank, so "HTTP/1.1 2000" is rejected.
    return i == line.size() || IsBlank(line[i]) || line[i] == '\r';
}

bool ParseHead(std::string_view raw, Head& head) {
    // Resets the output so no fields survive from an earlier call, even when parsing fails.
    head = Head{};
    head.raw.assign(raw);
    std::size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
        std::size_t nl = raw.find('\n', start);
        if (nl == std::string_view::npos) nl = raw.size();
        const std::string_view line = WithoutCr(raw.substr(start, nl - start));
        start = nl + 1;
        if (first) {
            if (!ParseStatusLine(line, head.minor, head.status)) return false;
            first = false;
            continue;
        }
        // The first empty line ends the head, and anything after it is ignored.
        if (line.empty()) break;
        if (IsBlank(line.front())) {
            // A folded continuation of the previous field.
            if (!head.fields.empty()) {
                const std::string_view more = Trim(line);
                if (!more.empty()) {
                    std::string& value = head.fields.back().second;
                    // Folded text joins the previous value with one space: "a" followed by the
                    // line "  b" becomes "a b".
                    if (!value.empty()) value += ' ';
                    value.append(more);
                }
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        // Lines without a colon, or with an empty name, are skipped instead of failing the head.
        if (colon == std::string_view::npos) continue;
        const std::string_view name = Trim(line.substr(0, colon));
        if (name.empty()) continue;
        head.fields.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
    }
    // Also false for empty input, where no status line was seen.
    return !first;
}

HeadScanner::Result HeadScanner::Scan(std::string& in) {
    if (firstLine_) {
        // Some servers send a stray line end before a status line, after an interim reply.
        std::size_t blank = 0;
        // Skips a run of CRLF or LF at the front; blank never passes in.size(), so compare stays
        // in range.
        while (true) {
            if (in.compare(blank, 2, "\r\n") == 0)
                blank += 2;
            else if (in.compare(blank, 1, "\n") == 0)
                blank += 1;
            else
                break;
        }
        // pos_ is reset because the erase shifted every offset it referred to.
        if (blank > 0) {
            in.erase(0, blank);
            dropped_ += blank;
            pos_ = 0;
        }
        constexpr std::string_view kPrefix = "HTTP/1.";
        const std::size_t n = std::min(in.size(), kPrefix.size());
        // Rejects as soon as the bytes present cannot begin "HTTP/1."; a lone "\r" passes because
        // it may start another stray line end.
        if (n > 0 && in.compare(0, n, kPrefix.substr(0, n)) != 0 && in != "\r") return Result::Bad;
    }
    while (true) {
        // Searching from pos_ skips bytes already examined in earlier calls, while lineStart_
        // keeps the start of the line that is still incomplete.
        const std::size_t nl = in.find('\n', pos_);
        if (nl == std::string::npos) {
            pos_ = in.size();
            return Result::NeedMore;
        }
        const std::string_view line = WithoutCr(std::string_view(in).substr(lineStart_, nl - lineStart_));
        pos_ = lineStart_ = nl + 1;
        if (firstLine_) {
            int minor = 0, status = 0;
            if (!ParseStatusLine(line, minor, status)) return Result::Bad;
            firstLine_ = false;
        } else if (line.empty()) {
            // Length runs through the empty line; "HTTP/1.1 200 OK\r\n\r\n" gives 19.
            length_ = nl + 1;
            return Result::Complete;
        }
    }
}

// dropped_ is kept, so Dropped() sums the stray line ends across all heads of one reply.
void HeadScanner::Restart() noexcept {
    pos_ = lineStart_ = length_ = 0;
    firstLine_ = true;
}

std::optional<std::uint64_t> ParseLength(std::string_view text) {
    text = Trim(text);
    // Empty or blank text gives no length.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Rejects before the step could pass kMaxLength, because value*10+digit must stay at most
        // kMaxLength.
        if (value > (kMaxLength - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<BodyPlan> PlanBody(const Head& head) {
    // These statuses never carry a body, whatever their fields say.
    if (head.status == 204 || head.status == 304) return BodyPlan{Framing::None, 0};

    std::string codings;
    bool hasCodings = false;
    std::optional<std::string_view> length;
    for (const auto& [name, value] : head.fields) {
        if (EqualsNoCase(name, "Transfer-Encoding")) {
            // Several Transfer-Encoding fields are read as one comma-separated list in arrival
            // order.
            if (hasCodings) codings += ',';
            codings += value;
            hasCodings = true;
        } else if (EqualsNoCase(name, "Content-Length")) {
            // Two different lengths leave no way to tell where the body ends.
            if (length && *length != value) return std::nullopt;
            length = value;
        }
    }
    // Transfer codings take precedence over Content-Length, and only a final "chunked" lets the
    // body end on its own: "gzip, chunked" is chunked, while "chunked, gzip" runs to the end of
    // the connection.
    if (hasCodings) {
        const std::size_t comma = codings.rfind(',');
        const std::string_view last =
            Trim(std::string_view(codings).substr(comma == std::string::npos ? 0 : comma + 1));
        if (EqualsNoCase(last, "chunked")) return BodyPlan{Framing::Chunked, 0};
        return BodyPlan{Framing::ToEnd, 0};
    }
    if (length) {
        // A length that does not parse falls back to reading until the connection ends.
        if (const auto n = ParseLength(*length)) return BodyPlan{Framing::Length, *n};
    }
    return BodyPlan{Framing::ToEnd, 0};
}

BodyDecoder::BodyDecoder(BodyPlan plan) : plan_(plan), remaining_(plan.length) {
    // When there is nothing to read, the decoder starts done and Take returns 0 at once.
    done_ = plan.framing == Framing::None || (plan.framing == Framing::Length && plan.length == 0);
}

// Finds a line at the front of in without consuming it; used tells the caller how many bytes to
// erase.
bool BodyDecoder::TakeLine(std::string& in, std::string_view& line, std::size_t& used) {
    const std::size_t nl = in.find('\n');
    if (nl == std::string::npos) return false;
    used = nl + 1;
    line = WithoutCr(std::string_view(in).substr(0, nl));
    return true;
}

std::size_t BodyDecoder::Take(std::string& in, char* out, std::size_t room) {
    if (done_ || bad_) return 0;
    switch (plan_.framing) {
        case Framing::None: return 0;
        case Framing::Length: {
            // Copies no more than what remains of the body, what is buffered and the caller's
            // room, so bytes past the body stay in in.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, std::min(in.size(), room)));
            std::memcpy(out, in.data(), n);
            in.erase(0, n);
            remaining_ -= n;
            done_ = remaining_ == 0;
            return n;
        }
        case Framing::ToEnd: {
            const std::size_t n = std::min(in.size(), room);
            std::memcpy(out, in.data(), n);
            in.erase(0, n);
            return n;
        }
        case Framing::Chunked: break;
    }

    std::size_t produced = 0;
    while (!done_ && !bad_) {
        std::string_view line;
        std::size_t used = 0;
        if (chunk_ == Chunk::Size) {
            if (!TakeLine(in, line, used)) {
                // With no line end yet, waits for more bytes unless the partial line already
                // exceeds kMaxChunkLine.
                bad_ = in.size() > kMaxChunkLine;
                break;
            }
            std::uint64_t size = 0;
            std::size_t i = 0;
            for (; i < line.size() && HexValue(line[i]) >= 0; ++i) {
                // Stops adding digits before size*16 could pass kMaxLength; i then still points at
                // a hex digit, so the check below rejects the line.
                if (size > (kMaxLength >> 4)) break;
                size = size * 16 + static_cast<std::uint64_t>(HexValue(line[i]));
            }
            const std::string_view rest = line.substr(i);
            // A line with no hex digits, or with digits followed by anything but a ';' extension
            // or blanks, makes the body bad; extensions are ignored.
            if (i == 0 || (!rest.empty() && rest.front() != ';' && !IsBlank(rest.front()))) {
                bad_ = true;
                break;
            }
            in.erase(0, used);
            remaining_ = size;
            // A zero-size chunk is the last one and leads to the trailer section.
            chunk_ = size == 0 ? Chunk::Trailer : Chunk::Data;
        } else if (chunk_ == Chunk::Data) {
            // The caller's buffer is full, so the chunk resumes on the next call.
            if (room == produced) break;
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(remaining_, std::min(in.size(), room - produced)));
            if (n == 0) break;
            std::memcpy(out + produced, in.data(), n);
            in.erase(0, n);
            produced += n;
            remaining_ -= n;
            if (remaining_ == 0) chunk_ = Chunk::DataEnd;
        } else if (chunk_ == Chunk::DataEnd) {
            if (in.compare(0, 2, "\r\n") == 0) {
                in.erase(0, 2);
            } else if (in.compare(0, 1, "\n") == 0) {
                in.erase(0, 1);
            } else {
                // Waits while the line end may still arrive (an empty buffer or a lone CR); any
                // other byte after chunk data is bad.
                bad_ = !(in.empty() || in == "\r");
                break;
            }
            chunk_ = Chunk::Size;
        } else {
            if (!TakeLine(in, line, used)) {
                // Trailer fields are discarded, but their bytes, together with the part still
                // unterminated, are capped at kMaxHead.
                bad_ = trailer_ + in.size() > kMaxHead;
                break;
            }
            trailer_ += used;
            const bool last = line.empty();
            in.erase(0, used);
            if (last)
                done_ = true;
            else if (trailer_ > kMaxHead)
                bad_ = true;
        }
    }
    return produced;
}

// Only framings that need no decoding allow direct reads, and ToEnd has no upper bound.
std::uint64_t BodyDecoder::DirectRoom() const noexcept {
    if (done_ || bad_) return 0;
    switch (plan_.framing) {
        case Framing::Length: return remaining_;
        case Framing::ToEnd: return std::numeric_limits<std::uint64_t>::max();
        default: return 0;
    }
}

void BodyDecoder::TookDirect(std::size_t count) noexcept {
    // Only Length framing tracks a count; count is clamped so remaining_ cannot wrap.
    if (plan_.framing != Framing::Length) return;
    remaining_ -= std::min<std::uint64_t>(remaining_, count);
    done_ = remaining_ == 0;
}

bool BodyDecoder::EndOfInput() noexcept {
    // A ToEnd body ends properly when the connection ends; the other framings count as proper only
    // if they had already completed.
    if (plan_.framing == Framing::ToEnd) done_ = true;
    return done_;
}

}  // namespace platform::inet::detail
