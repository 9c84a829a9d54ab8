#include "Tessel/MachineEvent/NoticeFlags.h"

#include <cstddef>
#include <limits>

namespace Tessel {
namespace MachineEvent {
namespace {

// The C locale's set, whatever the process locale: a machine's text never depends on the desktop.
bool IsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

std::int32_t ReadNoticeFlags(const std::u16string& text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // The magnitude stops growing once it is out of range, so any length of digits is safe.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : std::numeric_limits<std::int32_t>::max();
    std::uint64_t magnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        if (magnitude <= limit) magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - u'0');
    }
    // Too large a number is no set of flags: reading its low bits would tell events at random.
    if (magnitude > limit) return 0;
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

}  // namespace MachineEvent
}  // namespace Tessel
