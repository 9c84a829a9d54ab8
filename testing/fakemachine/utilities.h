#pragma once

// Helpers for reading what a client sent to a fake machine.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakemachine {

// "Basic <Base64 of user:password>" as user and password (split at the first colon).
std::optional<std::pair<std::string, std::string>> DecodeBasic(std::string_view authorization);

// "Thu, 05 Mar 2009 14:07:09 GMT" exactly (English names, the weekday must fit the date).
std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view text);

// The key text that scrambles a request's marked texts: the instant's seconds, hour, month,
// four-digit year, day and minutes (UTC), 14 digits.
std::string KeyText(std::chrono::sys_seconds instant);

// A scrambled text unscrambled with obxcodec and `keyText`; empty when obxcodec refuses it. Throws
// std::logic_error unless OBXCODEC_CONF names the key values (tests never use the built-in ones).
std::optional<std::string> Unscramble(std::string_view scrambled, std::string_view keyText);

// The texts between <name> and </name>, in order, as written.
std::vector<std::string> ElementTexts(std::string_view xml, std::string_view name);

// One part of a multipart body.
struct Part {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string name;  // the name="..." of its Content-Disposition
    std::string content;
};

struct Multipart {
    std::vector<Part> parts;
    bool closed = false;  // the closing delimiter came
};

// Splits a body at the delimiter "--------Corvane"; the line end in front of a delimiter belongs to
// the delimiter. Empty when the body does not start with a delimiter or a part is unterminated.
std::optional<Multipart> SplitMultipart(std::string_view body);

}  // namespace fakemachine
