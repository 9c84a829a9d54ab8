#pragma once

// The notice flags that a machine sets on an event category, as a decimal bit set.

#include <cstdint>
#include <string>

namespace Tessel {
namespace MachineEvent {

enum NoticeFlag : std::int32_t {
    kNoticePopup = 1,
    kNoticeVoice = 2,
    kNoticeVoiceOncePerBatch = 4,  // only the first such event of a batch, of any entry, is told
};

// The integer value of a category notice text: white space (space, tab, LF, VT, FF, CR), an
// optional sign, then ASCII digits up to the first other character. No digits, or a number that
// does not fit 32 bits, reads as 0; "-1" reads as -1 and so holds every flag.
std::int32_t ReadNoticeFlags(const std::u16string& categorynotice);

}  // namespace MachineEvent
}  // namespace Tessel
