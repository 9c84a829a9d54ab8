/*
 * Checks how a thrown exception becomes a Failure record holding a class name, a last-error value
 * and a log code, and how a document's Run wrapper uses that record. FailureOf runs a callable; if
 * it throws, FailureOf asks CurrentFailure about the exception in flight, and otherwise it returns
 * a default Failure. Run clears the last error, runs its body, keeps the first recorded failure
 * and logs the exception it caught.
 */
#include <gtest/gtest.h>

#include <functional>

#include "httpxml/Errors.h"
#include "httpxml/Handle.h"
#include "test_support.h"

namespace {

using namespace httpxml_test;
using obxxpars::Failure;

Failure FailureOf(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (...) {
        return obxxpars::CurrentFailure();
    }
    return {};
}

TEST(XmlErrors, ExceptionsMapToLastErrorAndLogCodes) {
    struct Case {
        const char* what;
        std::function<void()> thrower;
        std::string className;
        std::uint32_t lastError;
        std::int64_t logCode;
    };
    // An exception that carries a code reports that code as both values, except a network error
    // with code 0, which gives 13 with log code 0. bad_alloc gives 14, and the three
    // argument-style standard exceptions give 160 with log code 0. Everything else, even a thrown
    // int, gives 13 with log code 0.
    const Case cases[] = {
        {"network", [] { throw obxxpars::NetworkError(12029, "no"); }, "obxxpars::NetworkError", 12029,
         12029},
        {"network without code", [] { throw obxxpars::NetworkError(0, "no"); }, "obxxpars::NetworkError", 13,
         0},
        {"file", [] { throw obxxpars::FileError(5, "denied"); }, "obxxpars::FileError", 5, 5},
        {"memory", [] { throw std::bad_alloc(); }, "std::bad_alloc", 14, 14},
        {"invalid argument", [] { throw std::invalid_argument("x"); }, "std::invalid_argument", 160, 0},
        {"out of range", [] { throw std::out_of_range("x"); }, "std::out_of_range", 160, 0},
        {"length", [] { throw std::length_error("x"); }, "std::length_error", 160, 0},
        {"malformed XML", [] { throw obxxpars::XmlError("x"); }, "obxxpars::XmlError", 13, 0},
        {"codec", [] { throw obxxpars::CodecError("ZebXMLEncode", 1); }, "obxxpars::CodecError", 13, 0},
        {"other", [] { throw std::runtime_error("x"); }, "std::runtime_error", 13, 0},
        {"not an exception class", [] { throw 42; }, "unknown exception", 13, 0},
    };
    for (const auto& c : cases) {
        const Failure f = FailureOf(c.thrower);
        EXPECT_EQ(f.className, c.className) << c.what;
        EXPECT_EQ(f.lastError, c.lastError) << c.what;
        EXPECT_EQ(f.logCode, c.logCode) << c.what;
    }
}

TEST(XmlErrors, WithinAnOperationTheFirstFailureWins) {
    LogInFolder log;
    RealCodec codec;
    obxxpars::CZebCmd doc(kNames, codec.Api());
    // Run must clear this 5 before its body runs.
    doc.SetLastError(5);
    EXPECT_FALSE(doc.Run({"zebcmd", 1}, [&] {
        // This failure is recorded first, so the FileError thrown afterwards does not replace 14
        // as the last error. The log line still names the FileError, its code and its message.
        doc.RecordFailure(obxxpars::kOutOfMemory);
        throw obxxpars::FileError(2, "missing");
    }));
    EXPECT_EQ(doc.LastError(), 14u) << "cleared at the start, then the first failure kept";
    EXPECT_EQ(WithoutStamps(log.Text()), "zebcmd(1) : obxxpars::FileError Error(2)\r\nMessage: missing\r\n");
    // A body that returns normally makes Run return true, with last error 0.
    EXPECT_TRUE(doc.Run({"zebcmd", 2}, [] {}));
    EXPECT_EQ(doc.LastError(), 0u);
}

}  // namespace
