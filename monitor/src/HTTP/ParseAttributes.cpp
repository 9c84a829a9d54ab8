#include <string_view>

#include "Tessel/HTTP/Parser.h"
#include "obxxpars/obxxpars.h"

namespace Tessel {
namespace HTTP {
namespace XML {
namespace {

// The classic locale's classes, by value: the machine controls this text.
bool IsAlnum(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t SkipSpace(std::string_view text, std::size_t at) noexcept {
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    return at;
}

// Trimmed, every inner run of white space one blank.
std::string Normalised(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    bool pendingBlank = false;
    for (const char c : value) {
        if (IsSpace(c)) {
            pendingBlank = !out.empty();
        } else {
            if (pendingBlank) out += ' ';
            pendingBlank = false;
            out += c;
        }
    }
    return out;
}

}  // namespace

// The leftmost match, each time, of: alnum+ space* '=' space* '"' [^"]* '"'. One pass, no
// recursion: a match that fails after a run of letters and digits fails from every position inside
// that run too (the rest of the pattern sees the same text), so the search resumes behind the run;
// and once no closing quote follows an opening one, no later match can exist.
std::map<std::string, std::string> ParseAttributes(const Node& node) {
    const char* raw = ZebXmlGetAttributes(node.Handle());
    const std::string_view text = raw ? std::string_view(raw) : std::string_view();
    std::map<std::string, std::string> pairs;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!IsAlnum(text[at])) {
            ++at;
            continue;
        }
        const std::size_t nameBegin = at;
        std::size_t nameEnd = at;
        while (nameEnd < text.size() && IsAlnum(text[nameEnd]))
            ++nameEnd;
        at = nameEnd;

        std::size_t p = SkipSpace(text, nameEnd);
        if (p >= text.size() || text[p] != '=') continue;
        p = SkipSpace(text, p + 1);
        if (p >= text.size() || text[p] != '"') continue;
        const std::size_t valueBegin = p + 1;
        const std::size_t close = text.find('"', valueBegin);
        if (close == std::string_view::npos) break;

        pairs[std::string(text.substr(nameBegin, nameEnd - nameBegin))] =
            Normalised(text.substr(valueBegin, close - valueBegin));
        at = close + 1;
    }
    return pairs;
}

}  // namespace XML
}  // namespace HTTP
}  // namespace Tessel
