/*
 * Checks CScoutelEXEApp::ParseCommandLine against a table. Each case gives an argument list and
 * the ini path, send port and receive time it must yield; "" and 0 mean the option stayed unset.
 * The cases cover quoting, repeated options, letter case, ignored arguments and number ranges.
 */
#include <gtest/gtest.h>

#include "ScoutelEXE.h"

namespace {

struct Case {
    std::vector<std::string> arguments;
    std::string iniPath;
    std::uint16_t sendPort;
    std::int32_t receiveTimeout;
};

TEST(CommandLine, EachArgumentIsOneOptionWithItsWholeValue) {
    // Worked numbers: "/P70000" keeps only its low 16 bits, so 70000 - 65536 = 4464. 2147483647 is
    // the largest int32 and is kept, while 2147483648 is one above it and stays 0. A bad "/Tx"
    // after "/T5" leaves the 5 in place.
    const Case cases[] = {
        {{}, "", 0, 0},
        {{"/F/home/u/found.ini", "/P61000", "/T5"}, "/home/u/found.ini", 61000, 5},
        // Quoted values keep every "/" and blank; white space goes first, then the quotes.
        {{"/F\"/path with blanks/x.ini\""}, "/path with blanks/x.ini", 0, 0},
        {{"/F  \"C:\\path\\found.ini\"  "}, "C:\\path\\found.ini", 0, 0},
        {{"/F/path with blanks/x.ini"}, "/path with blanks/x.ini", 0, 0},
        {{"/Fa.ini", "/Fb.ini"}, "b.ini", 0, 0},
        {{"/Fa.ini", "/F"}, "", 0, 0},
        {{"/F"}, "", 0, 0},
        // Letters are case-sensitive; other arguments are ignored.
        {{"/fa.ini", "/p5", "/t5"}, "", 0, 0},
        {{"found.ini", "/", "/X1", "-F/a.ini"}, "", 0, 0},
        // Ports keep their low 16 bits; anything but a whole number of 0 or more leaves them unset.
        {{"/P70000"}, "", 4464, 0},
        {{"/P+61001"}, "", 61001, 0},
        {{"/P0"}, "", 0, 0},
        {{"/Pabc"}, "", 0, 0},
        {{"/P-5"}, "", 0, 0},
        {{"/P12x"}, "", 0, 0},
        {{"/P+"}, "", 0, 0},
        {{"/P4294967296"}, "", 0, 0},
        {{"/P99999999999999999999"}, "", 0, 0},
        {{"/P\"61002\""}, "", 61002, 0},
        {{"/T+5"}, "", 0, 5},
        {{"/T61"}, "", 0, 61},
        {{"/T0"}, "", 0, 0},
        {{"/T-5"}, "", 0, 0},
        {{"/T2147483647"}, "", 0, 2147483647},
        {{"/T2147483648"}, "", 0, 0},
        {{"/T5", "/Tx"}, "", 0, 5},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments)
            shown += "[" + a + "] ";
        // The brackets show each argument's leading and trailing blanks in a failure message.
        SCOPED_TRACE(shown);
        const scout::ScoutOptions options = scout::CScoutelEXEApp::ParseCommandLine(c.arguments);
        EXPECT_EQ(options.iniPath, c.iniPath);
        EXPECT_EQ(options.sendPort, c.sendPort);
        EXPECT_EQ(options.receiveTimeout, c.receiveTimeout);
    }
}

}  // namespace
