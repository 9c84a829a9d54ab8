/*
 * Checks the text of report lines that Tessel writes for failures. The fixture installs a report
 * sink that appends each line to `lines` and removes it after each test. One test drives a
 * FailureReport through failures and successes of several kinds; the others call ReportException
 * from inside catch blocks. The expected lines show that the system's message for an error code is
 * reported, together with the exception's type name and code, never the exception's own text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/throw_exception.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/Report.h"
#include "testkit/testkit.h"

namespace {

class Report : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures this, so TearDown clears the sink before the fixture goes away;
        // otherwise later reports would reach a destroyed vector.
        Tessel::SetReportSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override { Tessel::SetReportSink(nullptr); }

    // Failed takes no exception argument, yet the lines name the exception's type and code, so it
    // must be called while that exception is being handled, as here.
    template <class Exception>
    static void Fail(Tessel::FailureReport& report, const char* kind, Exception e) {
        try {
            BOOST_THROW_EXCEPTION(e);
        } catch (...) {
            report.Failed(kind);
        }
    }

    std::vector<std::string> lines;
};

TEST_F(Report, FirstFailureOfAKindThenQuietUntilItSucceeds) {
    Tessel::FailureReport report("event monitor", 7);
    Fail(report, "fetch", Tessel::HTTP::OpenFailure() << Tessel::HTTP::ErrorCode(12029));
    Fail(report, "fetch", Tessel::HTTP::ServerError());
    // Only the type name of a std::runtime_error reaches the line; its "secret text" does not.
    Fail(report, "store", std::runtime_error("secret text"));
    report.Succeeded("fetch");
    report.Succeeded("never failed");
    Fail(report, "fetch", Tessel::HTTP::ServerError() << Tessel::HTTP::StatusCode(503));

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Tessel2: event monitor: fetch (entry 7): A connection with the server could not be established "
              "(Tessel::HTTP::OpenFailure, error 12029)");
    EXPECT_EQ(lines[1], "Tessel2: event monitor: store (entry 7): std::runtime_error");
    EXPECT_EQ(lines[2],
              "Tessel2: event monitor: fetch (entry 7): the machine answered HTTP status 503 (Tessel::HTTP::ServerError)");
}

// What the user can act on: the system's message for the failure's code, never the exception's own
// text, which may quote a path, a reply or model data.
TEST_F(Report, SystemErrorsCarryTheSystemsMessageNotTheirText) {
    namespace asio = boost::asio;
    // holder binds any free UDP port, so the first case can try to bind the same port again and
    // fail with EADDRINUSE.
    asio::io_context io;
    const asio::ip::udp::endpoint any(asio::ip::address_v4::any(), 0);
    asio::ip::udp::socket holder(io, any);
    const testkit::TempDir folder;
    const std::filesystem::path secret = folder / "secret-folder" / "secret-file";
    // The expected messages are taken from the system category at run time, so they match the
    // platform's own wording.
    const std::string inUse = std::system_category().message(EADDRINUSE);
    const std::string missing = std::system_category().message(ENOENT);
    const struct Case {
        std::function<void()> fail;
        std::string line;
    } cases[] = {
        {[&] { asio::ip::udp::socket(io, {any.address(), holder.local_endpoint().port()}); },
         "Tessel2: listener: " + inUse + " (boost::system::system_error, error " + std::to_string(EADDRINUSE) + ")"},
        {[&] { static_cast<void>(std::filesystem::file_size(secret)); },
         "Tessel2: listener: " + missing + " (std::filesystem::filesystem_error, error " +
             std::to_string(ENOENT) + ")"},
        {[] { BOOST_THROW_EXCEPTION(Tessel::SystemError(12002, "secret context")); },
         "Tessel2: listener: The operation timed out (Tessel::SystemError, error 12002)"},
    };
    // No FailureReport is involved, so every case yields one line, without the "(entry N)" part.
    for (const Case& c : cases) {
        try {
            c.fail();
            ADD_FAILURE() << c.line << ": did not fail";
        } catch (...) {
            Tessel::ReportException("listener");
        }
    }
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], cases[i].line);
        // Both the path and the SystemError context contain "secret", and neither may appear in
        // the line.
        EXPECT_EQ(lines[i].find("secret"), std::string::npos) << lines[i];
    }
}

TEST_F(Report, UnconditionalReportWithoutAnEntry) {
    try {
        throw 42;
    } catch (...) {
        Tessel::ReportException("listener");
    }
    ASSERT_EQ(lines.size(), 1u);
    // A thrown int has no type name, so a fixed phrase stands in its place.
    EXPECT_EQ(lines[0], "Tessel2: listener: an exception of unknown type");
}

}  // namespace
