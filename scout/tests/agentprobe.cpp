// Calls obxscoutagent.so in a process of its own, as another program of the user would, and prints
// what came back, one "name=value" list per line.
#include <cstdio>
#include <string>

#include "platform/last_error.h"
#include "scoutagent.h"

namespace {

// Like the tests' Narrow, but any unit above 0x7F prints as '?' so the output stays one byte per
// character.
std::string Narrow(const char16_t* text, std::size_t capacity) {
    std::string narrow;
    for (std::size_t i = 0; i < capacity && text[i]; ++i)
        narrow += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return narrow;
}

}  // namespace

// Takes exactly one word: "pick" (mode 1), "mode2", "list0" or "list1" (search flag); anything
// else exits 2. Each branch clears the last error first so the printed error is the call's own,
// and it exits 0 whatever the call returned.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string what = argv[1];
    if (what == "pick" || what == "mode2") {
        tagSCLMFPADDRW record{};
        std::int32_t status = -1;
        platform::SetLastError(0);
        const std::int32_t ok = SCLGetMfpAddrW(nullptr, &record, what == "pick" ? 1 : 2, 0, &status);
        std::printf("ok=%d status=%d error=%u ipv4=%s name=%s http=%u https=%u\n", ok, status,
                    platform::GetLastError(), Narrow(record.IPv4Address, 16).c_str(),
                    Narrow(record.MachineName, 44).c_str(), record.HTTPPort, record.HTTPSPort);
        return 0;
    }
    if (what == "list0" || what == "list1") {
        std::int32_t count = -1, status = -1;
        platform::SetLastError(0);
        tagSCLMFPADDRW* list = SCLGetMfpAddrListW(nullptr, what == "list0" ? 0 : 1, &count, &status);
        std::printf("count=%d status=%d error=%u", count, status, platform::GetLastError());
        // A null list prints no addresses whatever count says.
        for (std::int32_t i = 0; list && i < count; ++i)
            std::printf(" %s", Narrow(list[i].IPv4Address, 16).c_str());
        std::printf("\n");
        SCLFreeMfpAddrListW(list);
        return 0;
    }
    return 2;
}
