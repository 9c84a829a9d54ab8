#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/throw_exception.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/Report.h"

namespace {

class Report : public ::testing::Test {
protected:
    void SetUp() override {
        Tessel::SetReportSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override { Tessel::SetReportSink(nullptr); }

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
    Fail(report, "store", std::runtime_error("secret text"));
    report.Succeeded("fetch");
    report.Succeeded("never failed");
    Fail(report, "fetch", Tessel::HTTP::ServerError() << Tessel::HTTP::StatusCode(503));

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Tessel2: event monitor: fetch (entry 7): Tessel::HTTP::OpenFailure (error 12029)");
    EXPECT_EQ(lines[1], "Tessel2: event monitor: store (entry 7): std::runtime_error");
    EXPECT_EQ(lines[2], "Tessel2: event monitor: fetch (entry 7): Tessel::HTTP::ServerError (status 503)");
}

TEST_F(Report, UnconditionalReportWithoutAnEntry) {
    try {
        throw 42;
    } catch (...) {
        Tessel::ReportException("listener");
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Tessel2: listener: an exception of unknown type");
}

}  // namespace
