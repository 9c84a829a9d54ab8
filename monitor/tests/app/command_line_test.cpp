// The command line: Boost's handling pinned first, then the table of the options, the password's
// bytes in argv, the exit-code rule and the window-system check.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/program_options/errors.hpp>

#include "Tessel/Application/Application.h"
#include "Tessel/Application/CommandLine.h"
#include "Tessel/Application/ExitCodes.h"
#include "app_test_support.h"

namespace {

using apptest::Words;
using Tessel::CommandLine;
using Tessel::ParseCommandLine;

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += "[" + word + "]";
    return text;
}

// What a parse gave, in one comparable form; "error" for a parse error.
// Units below 256 as bytes, in quotes.
std::string Quoted(const std::u16string& text) {
    std::string quoted(1, '\'');
    quoted.append(text.begin(), text.end());
    quoted.push_back('\'');
    return quoted;
}

std::string Summary(const std::vector<std::string>& words) {
    const Words argv(words);
    CommandLine line;
    try {
        line = ParseCommandLine(argv.Pointers());
    } catch (const boost::program_options::error&) {
        return "error";
    }
    auto text = [](const std::optional<std::u16string>& value) {
        return value ? Quoted(*value) : std::string("-");
    };
    auto number = [](const std::optional<std::int32_t>& value) {
        return value ? std::to_string(*value) : std::string("-");
    };
    std::string password = "-";
    if (line.options.upass) {
        password = Quoted(line.options.upass->GetText());
    }
    return std::string(line.install     ? "install"
                       : line.uninstall ? "uninstall"
                                        : "normal") +
           " mname=" + text(line.options.mname) + " host=" + text(line.options.host) +
           " http=" + number(line.options.http) + " https=" + number(line.options.https) +
           " uname=" + text(line.options.uname) + " uid=" + text(line.options.uid) + " upass=" + password;
}

const std::string kNone = " mname=- host=- http=- https=- uname=- uid=- upass=-";

// Pins what Boost.Program_options does with its default style, before the mode tests rely on it.
TEST(CommandLine, BoostsOwnHandlingOfPrefixesEmptyValuesAndRepeats) {
    struct Case {
        std::vector<std::string> words;
        std::string expected;
    };
    const Case cases[] = {
        // Unique prefixes of long names; an exact name wins over a longer one it begins.
        {{"--inst"}, "install" + kNone},
        {{"--uninst"}, "uninstall" + kNone},
        {{"--ho=h", "--http=1", "--https", "2"},
         "normal mname=- host='h' http=1 https=2 uname=- uid=- upass=-"},
        {{"--up=pw"}, "normal mname=- host=- http=- https=- uname=- uid=- upass='pw'"},
        // Ambiguous prefixes are errors.
        {{"--u"}, "error"},
        {{"--ht=1"}, "error"},
        // An empty value after "=" is an error; an empty next word is an empty text, and no number.
        {{"--mname="}, "error"},
        {{"--http="}, "error"},
        {{"--uid", ""}, "normal mname=- host=- http=- https=- uname=- uid='' upass=-"},
        {{"--https", ""}, "error"},
        // A negative number is a value, also as the next word.
        {{"--http", "-1"}, "normal mname=- host=- http=-1 https=- uname=- uid=- upass=-"},
        {{"--http=-1"}, "normal mname=- host=- http=-1 https=- uname=- uid=- upass=-"},
        // Numbers beyond 32 bits and trailing characters do not convert.
        {{"--https=4294967376"}, "error"},
        {{"--http", "80x"}, "error"},
        // Repeats are errors, switches included; a switch takes no value.
        {{"--host=a", "--host=b"}, "error"},
        {{"-i", "--install"}, "error"},
        {{"--convert", "--convert"}, "error"},
        {{"--install=1"}, "error"},
        // Short switches group; unknown short ones take the rest of their word as their value.
        {{"-ui"}, "install" + kNone},
        {{"-platform", "offscreen", "-session", "x"}, "normal" + kNone},
        // After "--" every word is a loose one.
        {{"--", "--install"}, "normal" + kNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Summary(c.words), c.expected) << Joined(c.words);
}

TEST(CommandLine, TheTableOfOptions) {
    struct Case {
        std::vector<std::string> words;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "normal" + kNone},
        {{"-i", "-u"}, "install" + kNone},
        {{"--uninstall", "--install"}, "install" + kNone},
        {{"-u"}, "uninstall" + kNone},
        {{"--convert"}, "normal" + kNone},
        {{"--bogus", "--bogus=1", "-x", "loose", "words"}, "normal" + kNone},
        {{"--install", "--mname", "MFP 1", "--host", "10.0.0.1", "--http", "8080", "--https", "8443",
          "--uname", "Alice", "--uid", "alice", "--upass", "pw"},
         "install mname='MFP 1' host='10.0.0.1' http=8080 https=8443 uname='Alice' uid='alice' upass='pw'"},
        // UTF-8, widened; invalid bytes become U+FFFD (shown here as its low byte).
        {{"--uname=\xE3\x81\x82"}, "normal mname=- host=- http=- https=- uname='B' uid=- upass=-"},
        {{"--host=a\xFF"}, "normal mname=- host='a\xFD' http=- https=- uname=- uid=- upass=-"},
        // A registered option without its value.
        {{"--host"}, "error"},
        {{"-i", "--uid"}, "error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Summary(c.words), c.expected) << Joined(c.words);
}

TEST(CommandLine, ThePasswordsBytesAreOverwrittenInTheWordsThemselves) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> after;
        bool error;
    };
    const Case cases[] = {
        {{"--upass", "s3cret"}, {"--upass", "******"}, false},
        {{"--upass=s3cret"}, {"--upass=******"}, false},
        {{"--upa=s3cret", "-i"}, {"--upa=******", "-i"}, false},
        {{"--up", "s=3"}, {"--up", "***"}, false},
        // The same text elsewhere is left alone.
        {{"--uid", "s3cret", "--upass", "s3cret", "s3cret"},
         {"--uid", "s3cret", "--upass", "******", "s3cret"},
         false},
        {{"-iu", "--upass", "pw", "--host=h"}, {"-iu", "--upass", "**", "--host=h"}, false},
        // Failures after the parse and inside it.
        {{"--upass", "s3cret", "--http", "bad"}, {"--upass", "******", "--http", "bad"}, true},
        {{"--upass=a", "--upass=b"}, {"--upass=*", "--upass=*"}, true},
        {{"--upass", "s3cret", "--http"}, {"--upass", "******", "--http"}, true},
        {{"--upass=s3cret", "--u"}, {"--upass=******", "--u"}, true},
    };
    for (const Case& c : cases) {
        const Words argv(c.words);
        bool failed = false;
        try {
            ParseCommandLine(argv.Pointers());
        } catch (const boost::program_options::error&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.error) << Joined(c.words);
        std::vector<std::string> after;
        for (std::size_t i = 0; i < argv.Size(); ++i)
            after.push_back(argv.At(i));
        EXPECT_EQ(after, c.after) << Joined(c.words);
    }
}

TEST(CommandLine, HidingWithoutParsingCoversEveryPrefixOfThePasswordOption) {
    const Words argv{"--upass", "a", "--up=b", "--uid", "c", "--u=d", "--upassword=e", "--upa"};
    Tessel::HidePassword(argv.Pointers());
    std::vector<std::string> after;
    for (std::size_t i = 0; i < argv.Size(); ++i)
        after.push_back(argv.At(i));
    EXPECT_EQ(after, (std::vector<std::string>{"--upass", "*", "--up=*", "--uid", "c", "--u=d",
                                               "--upassword=e", "--upa"}));
}

TEST(ExitCode, TheStoredCodeElseTheLoopsValue) {
    struct Case {
        std::int32_t stored;
        int loop;
        int expected;
    };
    const Case cases[] = {{0, 0, 0},   {0, 1, 100}, {0, -1, 100}, {10, 0, 10},
                          {11, 0, 11}, {30, 0, 30}, {30, 7, 30},  {21, 1, 21}};
    for (const Case& c : cases)
        EXPECT_EQ(Tessel::ExitCode::ProcessExitCode(c.stored, c.loop), c.expected)
            << c.stored << " " << c.loop;
}

TEST(WindowSystem, APlatformOrADisplayOfEitherKind) {
    struct Case {
        std::optional<std::string> qpa, display, wayland;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, false}, {"", "", "", false},
        {"offscreen", std::nullopt, std::nullopt, true},   {std::nullopt, ":0", std::nullopt, true},
        {std::nullopt, std::nullopt, "wayland-0", true},
    };
    for (const Case& c : cases) {
        apptest::ScopedEnv qpa("QT_QPA_PLATFORM", c.qpa), display("DISPLAY", c.display),
            wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(Tessel::HasWindowSystem(), c.expected)
            << c.qpa.value_or("(unset)") << " " << c.display.value_or("(unset)") << " "
            << c.wayland.value_or("(unset)");
    }
}

}  // namespace
