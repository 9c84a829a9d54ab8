/*
 * Tests the reply pieces below the request layer. HeadScanner finds where a head ends in a growing
 * buffer, ParseHead reads the status line and fields, PlanBody chooses how the body is framed, and
 * BodyDecoder turns chunked, length-framed or read-to-end bodies into plain bytes. The helpers
 * feed input in small pieces, so every cut point between calls is exercised.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "reply.h"

namespace {

using namespace platform::inet::detail;

// Feeds `bytes` one at a time, as the slowest machine would send them.
HeadScanner::Result ScanBytewise(const std::string& bytes, std::string& in, HeadScanner& scanner) {
    HeadScanner::Result r = HeadScanner::Result::NeedMore;
    for (char c : bytes) {
        in += c;
        r = scanner.Scan(in);
        if (r != HeadScanner::Result::NeedMore) break;
    }
    return r;
}

TEST(ReplyHead, FoundByteByByteWithBareLineEndsAndLeadingBlankLines) {
    // Three leading line-end bytes are skipped and counted by Dropped, and a bare LF ends a line
    // as CRLF does. The indented line continues field A and is joined with one space into "1
    // folded". Find ignores the case of names.
    const std::string head = "\r\n\nHTTP/1.1 200 OK\nA: 1\r\n  folded\r\nB:2\n\n";
    std::string in;
    HeadScanner scanner;
    ASSERT_EQ(ScanBytewise(head + "body", in, scanner), HeadScanner::Result::Complete);
    EXPECT_EQ(scanner.Dropped(), 3u);
    Head parsed;
    // Length covers the head only, so the body appended after it stays out of what ParseHead sees.
    ASSERT_TRUE(ParseHead(std::string_view(in).substr(0, scanner.Length()), parsed));
    EXPECT_EQ(parsed.minor, 1);
    EXPECT_EQ(parsed.status, 200);
    EXPECT_EQ(parsed.raw, "HTTP/1.1 200 OK\nA: 1\r\n  folded\r\nB:2\n\n");
    EXPECT_EQ(parsed.Find("a"), "1 folded");
    EXPECT_EQ(parsed.Find("B"), "2");
    EXPECT_FALSE(parsed.Find("C"));
}

TEST(ReplyHead, WithoutAStatusLineFailsAsSoonAsThatShows) {
    // None of these contains a head end, so each must be rejected from its prefix alone. The
    // version must be HTTP/1. in capitals followed by a digit, and the status must be exactly
    // three digits.
    for (const std::string bad : {"HELLO", "HTTP/2 200 OK\r\n", "HTTP/1.0 20 OK\r\n", "HTTP/1.0 2000\r\n",
                                  "http/1.0 200 OK\r\n", "HTTP/1.x 200\r\n", "\x16\x03\x01"}) {
        std::string in;
        HeadScanner scanner;
        EXPECT_EQ(ScanBytewise(bad, in, scanner), HeadScanner::Result::Bad) << bad;
    }
    // The reason phrase may be missing or follow extra spaces.
    for (const std::string good :
         {"HTTP/1.0 200\r\n\r\n", "HTTP/1.0 404 Not Found\r\n\r\n", "HTTP/1.1 302  x\n\n"}) {
        std::string in;
        HeadScanner scanner;
        EXPECT_EQ(ScanBytewise(good, in, scanner), HeadScanner::Result::Complete) << good;
    }
}

TEST(ReplyHead, FramingFollowsTheHeaders) {
    struct Case {
        std::string fields;
        std::optional<Framing> framing;  // empty: contradictory
        std::uint64_t length;
    };
    // Content-Length takes plain digits with blanks around them, up to 64-bit values; a sign,
    // letters or overflow make the body run to the end of the connection. Equal duplicates are
    // accepted and differing ones are contradictory. A chunked coding, matched in any case and
    // anywhere in a list, overrides any length.
    const Case cases[] = {
        {"Content-Length: 5\r\n", Framing::Length, 5},
        {"Content-Length:  0 \r\n", Framing::Length, 0},
        {"Content-Length: 5000000000\r\n", Framing::Length, 5000000000ull},
        {"Content-Length: +5\r\n", Framing::ToEnd, 0},
        {"Content-Length: -1\r\n", Framing::ToEnd, 0},
        {"Content-Length: abc\r\n", Framing::ToEnd, 0},
        {"Content-Length: 99999999999999999999\r\n", Framing::ToEnd, 0},
        {"", Framing::ToEnd, 0},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", Framing::Length, 5},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", std::nullopt, 0},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", Framing::Chunked, 0},
        {"Transfer-Encoding: gzip, Chunked\r\n", Framing::Chunked, 0},
        {"Transfer-Encoding: gzip\r\n", Framing::ToEnd, 0},
    };
    for (const Case& c : cases) {
        Head head;
        ASSERT_TRUE(ParseHead("HTTP/1.0 200 OK\r\n" + c.fields + "\r\n", head));
        const auto plan = PlanBody(head);
        ASSERT_EQ(plan.has_value(), c.framing.has_value()) << c.fields;
        if (!plan) continue;
        EXPECT_EQ(plan->framing, *c.framing) << c.fields;
        EXPECT_EQ(plan->length, c.length) << c.fields;
    }
    Head noBody;
    ASSERT_TRUE(ParseHead("HTTP/1.0 204 No Content\r\nContent-Length: 9\r\n\r\n", noBody));
    // A 204 reply has no body, whatever length it announces.
    EXPECT_EQ(PlanBody(noBody)->framing, Framing::None);
}

// Decodes `wire` fed in pieces of `step` bytes into a buffer of `room` bytes a call.
std::string Decode(BodyDecoder& decoder, const std::string& wire, std::size_t step, std::size_t room) {
    // Output is drained before more input is added, so new wire bytes go in only when Take returns
    // nothing. The loop ends when the decoder is done or bad, or the wire runs out.
    std::string in, out;
    std::string buffer(room, '\0');
    std::size_t at = 0;
    while (!decoder.Done() && !decoder.Bad()) {
        const std::size_t n = decoder.Take(in, buffer.data(), room);
        out.append(buffer.data(), n);
        if (n > 0) continue;
        if (at >= wire.size()) break;
        in.append(wire, at, step);
        at += step;
    }
    return out;
}

TEST(ReplyBody, ChunksDecodeWhateverTheirCuts) {
    // Chunk sizes are hex and may carry extensions or trailing blanks. E is 14 bytes, covering "
    // in", two CRLFs and "chunks." as data, and the trailer after the last chunk yields no output.
    const std::string wire =
        "4;x=1\r\nWiki\r\n5 \r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: t\r\n\r\n";
    for (std::size_t step : {1u, 3u, 1000u})
        for (std::size_t room : {1u, 4u, 64u}) {
            BodyDecoder decoder(BodyPlan{Framing::Chunked, 0});
            EXPECT_EQ(Decode(decoder, wire, step, room), "Wikipedia in\r\n\r\nchunks.")
                << step << "/" << room;
            EXPECT_TRUE(decoder.Done());
        }
}

TEST(ReplyBody, BrokenChunksAreBad) {
    // A size that is not hex, data longer than its size, a negative size, a size beyond 64 bits, a
    // size line without digits and a line of 5000 digits must all make the decoder bad.
    for (const std::string& wire :
         std::initializer_list<std::string>{"zz\r\nab\r\n", "2\r\nabX\r\n0\r\n\r\n", "-1\r\n",
                                            "FFFFFFFFFFFFFFFFFF\r\n", ";\r\n", std::string(5000, '1')}) {
        BodyDecoder decoder(BodyPlan{Framing::Chunked, 0});
        Decode(decoder, wire, 7, 16);
        EXPECT_TRUE(decoder.Bad()) << wire.substr(0, 20);
    }
    // Cut before the last chunk: the end of the connection is no proper end.
    BodyDecoder cut(BodyPlan{Framing::Chunked, 0});
    EXPECT_EQ(Decode(cut, "3\r\nabc\r\n", 100, 16), "abc");
    EXPECT_FALSE(cut.EndOfInput());
}

TEST(ReplyBody, LengthStopsAtTheLengthAndToEndAtTheEnd) {
    BodyDecoder length(BodyPlan{Framing::Length, 3});
    std::string in = "abcdef";
    char out[8];
    // Take gives at most the 3 framed bytes and leaves the rest of the input in place.
    EXPECT_EQ(length.Take(in, out, sizeof out), 3u);
    EXPECT_TRUE(length.Done());
    EXPECT_EQ(in, "def");

    BodyDecoder partial(BodyPlan{Framing::Length, 10});
    // DirectRoom is what the length still owes, and TookDirect counts bytes taken outside Take.
    // Input ending before all 10 bytes is no proper end.
    EXPECT_EQ(partial.DirectRoom(), 10u);
    partial.TookDirect(4);
    EXPECT_EQ(partial.DirectRoom(), 6u);
    EXPECT_FALSE(partial.EndOfInput());

    BodyDecoder toEnd(BodyPlan{Framing::ToEnd, 0});
    EXPECT_FALSE(toEnd.Done());
    // A read-to-end body is done only once the end of input is reported, and that end counts as
    // proper.
    EXPECT_TRUE(toEnd.EndOfInput());
    EXPECT_TRUE(toEnd.Done());
}

}  // namespace
