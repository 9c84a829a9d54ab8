/*
 * Checks the vantrel exception types thrown through Boost.Exception's BOOST_THROW_EXCEPTION, which
 * attaches the throwing function, file and line. ThrowFatal records in gThrowLine the line where
 * the macro expands, so each test can compare it with the stored throw_line. The tests cover an
 * object that was never thrown, copies that share attached error_info, and capture on one thread
 * with rethrow on another. They also check that system_error derives from
 * boost::system::system_error rather than vantrel::exception.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "vantrel/exception.h"

namespace {

using Note = boost::error_info<struct NoteTag, std::string>;

// Holds the line of the BOOST_THROW_EXCEPTION in ThrowFatal, because the macro records __LINE__
// where it expands.
int gThrowLine = 0;

void ThrowFatal() {
    gThrowLine = __LINE__ + 1;
    BOOST_THROW_EXCEPTION(vantrel::fatal_error());
}

TEST(Exception, ThrowRecordsFunctionFileAndLineAndNoText) {
    try {
        ThrowFatal();
        FAIL() << "nothing thrown";
    } catch (const vantrel::fatal_error& e) {
        const int* line = boost::get_error_info<boost::throw_line>(e);
        const char* const* file = boost::get_error_info<boost::throw_file>(e);
        const char* const* function = boost::get_error_info<boost::throw_function>(e);
        ASSERT_TRUE(line && file && function);
        EXPECT_EQ(*line, gThrowLine);
        EXPECT_STREQ(*file, __FILE__);
        EXPECT_NE(std::strstr(*function, "ThrowFatal"), nullptr) << *function;
        // fatal_error has no message of its own, so what() returns the same text as a plain
        // std::exception.
        EXPECT_STREQ(e.what(), std::exception().what());
    }
}

TEST(Exception, NoLocationUntilThrown) {
    vantrel::communication_failure e;
    EXPECT_EQ(boost::get_error_info<boost::throw_line>(e), nullptr);
}

TEST(Exception, CopyKeepsLocationAndSharesInformation) {
    try {
        ThrowFatal();
    } catch (vantrel::fatal_error& e) {
        // Boost error_info lives in a shared, reference-counted container. The Note added through
        // the copy therefore replaces "first" in e as well.
        e << Note("first");
        vantrel::fatal_error copy = e;
        ASSERT_NE(boost::get_error_info<boost::throw_line>(copy), nullptr);
        EXPECT_EQ(*boost::get_error_info<boost::throw_line>(copy), gThrowLine);
        EXPECT_STREQ(*boost::get_error_info<boost::throw_file>(copy), __FILE__);

        copy << Note("second");
        ASSERT_NE(boost::get_error_info<Note>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<Note>(e), "second");
    }
}

TEST(Exception, CapturedOnOneThreadRethrownOnAnotherKeepsTypeAndLocation) {
    boost::exception_ptr captured;
    // BOOST_THROW_EXCEPTION makes the object clonable, so current_exception captures the real
    // fatal_error type rather than an unknown_exception.
    std::thread([&] {
        try {
            ThrowFatal();
        } catch (...) {
            captured = boost::current_exception();
        }
    }).join();
    ASSERT_TRUE(captured);
    try {
        boost::rethrow_exception(captured);
    } catch (const vantrel::fatal_error& e) {
        ASSERT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<boost::throw_line>(e), gThrowLine);
        // Returns on success. Any other type falls through the empty handler to the FAIL below.
        return;
    } catch (...) {
    }
    FAIL() << "not rethrown as vantrel::fatal_error";
}

// what() gives the category's message for the code, prefixed by the context and ": " when a
// context string is given.
TEST(Exception, SystemErrorStandsOutsideTheTreeAndDescribesItsCode) {
    const vantrel::system_error plain(EACCES, boost::system::generic_category());
    EXPECT_EQ(std::string(plain.what()), boost::system::generic_category().message(EACCES));
    const vantrel::system_error withContext(EACCES, boost::system::generic_category(), "open");
    EXPECT_EQ(std::string(withContext.what()), "open: " + boost::system::generic_category().message(EACCES));

    try {
        BOOST_THROW_EXCEPTION(vantrel::system_error(EACCES, boost::system::generic_category()));
    } catch (const vantrel::exception&) {
        FAIL() << "caught as an in-house exception";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code().value(), EACCES);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
    }
}

}  // namespace
