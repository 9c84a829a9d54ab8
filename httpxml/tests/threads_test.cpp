/*
 * Six threads each run forty rounds. A round builds a document with a number element and a text
 * element scrambled on even rounds, writes it, parses it back, then parses a broken input, all
 * while logging to one shared log. Afterwards every stamp-free log line must belong to a known
 * set, and there must be two result blocks per round. Every error record must also appear intact,
 * which shows that lines from different threads never interleave inside a record.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "memxfile/XmlWriter.h"
#include "test_support.h"

namespace {

using namespace httpxml_test;

// Every thread builds, writes and parses documents of its own while they all share the log.
TEST(XmlThreads, DocumentsOnSeveralThreadsShareTheLogWithoutTornRecords) {
    LogInFolder log;
    RealCodec codec;
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    // One slot per thread, written only by that thread and read after join.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                obxxpars::CZebCmd doc(kNames, codec.Api());
                doc.SetKeyText("09140320090507");
                doc.OpenElement(kA);
                doc.AddDecimalElement(kB, t * 1000 + round);
                doc.AddTextElement(kC, "thread text with blanks")->SetScrambled(round % 2 == 0);
                doc.CloseElement();
                std::string text;
                obxxpars::memxfile::WriteXml(doc, text);
                obxxpars::CZebCmd parsed(kNames, codec.Api());
                // The Text check reads the cursor, relying on FindFirst having moved it to the B
                // element.
                if (!parsed.Parse(text.data(), static_cast<std::int32_t>(text.size())))
                    failures[t] = "parse failed";
                else if (parsed.FindFirst(kB) == nullptr ||
                         parsed.Cursor()->Text() != std::to_string(t * 1000 + round))
                    failures[t] = "wrong value";
                // A bad parse writes multi-line error records.
                parsed.Parse("<A><1>", 6);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], "") << t;

    const std::string text = WithoutStamps(log.Text());
    // A line is known if, after masking 64-digit hexadecimal runs, it is in the fixed set, or if
    // it is the B line followed by one or more digits and nothing else.
    const auto known = [](const std::string& l) {
        static const std::set<std::string> fixed = {"---- result ----",
                                                    "----------------",
                                                    "TAG=A(0)",
                                                    "TAG=C(2) Text=*",
                                                    "TAG=C(2) Text=thread text with blanks",
                                                    "memxfile(384) : Process Error",
                                                    "Message: Invalid XML tag name.",
                                                    "zebcmd(435) : obxxpars::XmlError Error(0)",
                                                    ""};
        if (fixed.count(MaskScrambled(l))) return true;
        const std::string prefix = "TAG=B(1) Text=";
        return l.rfind(prefix, 0) == 0 && l.size() > prefix.size() &&
               l.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    };
    int results = 0;
    for (const std::string& l : Lines(text)) {
        EXPECT_TRUE(known(l)) << l;
        results += l == "---- result ----";
    }
    // Each round parses twice, and every parse opens a result block: 6 * 40 * 2 = 480.
    EXPECT_EQ(results, kThreads * kRounds * 2);
    // Each error record is whole: its lines follow each other.
    const std::string record = "memxfile(384) : Process Error\r\nMessage: Invalid XML tag name.\r\n\r\n";
    std::size_t count = 0;
    // Restarting the search at at + 1 counts each occurrence once; 240 whole records mean no
    // record was split.
    for (std::size_t at = text.find(record); at != std::string::npos; at = text.find(record, at + 1))
        ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace
