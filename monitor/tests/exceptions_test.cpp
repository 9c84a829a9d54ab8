/*
 * Checks the exception hierarchy by throwing each exception type through BOOST_THROW_EXCEPTION and
 * recording which catch clauses accept it. Make builds an instance and CaughtAs throws it and
 * tries one candidate base. ExpectCaught turns that result into a gtest expectation, and Check
 * expands three type lists into expected-true and expected-false checks. CheckInHouse adds the
 * Roots list, so every in-house type must also be caught as the three root types. Further tests
 * cover carrying an exception across threads with boost::exception_ptr, and the error code and
 * message kept by the system error types.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <type_traits>
#include <typeinfo>

#include <boost/exception/get_error_info.hpp>

#include "Tessel/Exceptions.h"
#include "platform/error_category.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"

namespace {

// Is and IsNot are empty tag types that carry a pack of types to Check through template argument
// deduction. Is lists the types E must be caught as, and IsNot lists the types it must not be
// caught as.
template <class... T>
struct Is {};
template <class... T>
struct IsNot {};

using Roots = Is<vantrel::exception, boost::exception, std::exception>;

// Builds a value of E to throw. HTTP::SystemError is built from an integer code here; because the
// branch uses if constexpr, the default-construction branch is never instantiated for it.
template <class E>
E Make() {
    if constexpr (std::is_same_v<E, Tessel::HTTP::SystemError>) {
        return E(12);
    } else {
        return E();
    }
}

// Returns true only when a throw of E is caught by a handler for const Base&; any other exception
// falls to catch (...) and gives false. BOOST_THROW_EXCEPTION throws an object that also derives
// from boost::exception, which is why boost::exception can appear among the expected bases.
template <class E, class Base>
bool CaughtAs() {
    try {
        BOOST_THROW_EXCEPTION(Make<E>());
    } catch (const Base&) {
        return true;
    } catch (...) {
    }
    return false;
}

template <class E, class Base>
void ExpectCaught(bool expected) {
    // The extra parentheses keep the comma in the template argument list from splitting the
    // macro's arguments. Both type names are streamed so that a failure says which pair went
    // wrong.
    EXPECT_EQ((CaughtAs<E, Base>()), expected) << typeid(E).name() << " as " << typeid(Base).name();
}

// Expands each pack with a comma fold: every type in the first two lists must catch E and every
// type in IsNot must not. Types derived from vantrel::exception must also return from what() the
// same text as a default-constructed std::exception.
template <class E, class... Bases, class... More, class... Others>
void Check(Is<Bases...>, Is<More...>, IsNot<Others...>) {
    (ExpectCaught<E, Bases>(true), ...);
    (ExpectCaught<E, More>(true), ...);
    (ExpectCaught<E, Others>(false), ...);
    if constexpr (std::is_base_of_v<vantrel::exception, E>) {
        EXPECT_STREQ(Make<E>().what(), std::exception().what()) << typeid(E).name();
    }
}

// For in-house types, Roots is passed as the middle list, so each one is also checked against
// vantrel::exception, boost::exception and std::exception.
template <class E, class... Bases, class... Others>
void CheckInHouse(Is<Bases...> bases, IsNot<Others...> others) {
    Check<E>(bases, Roots(), others);
}

// Each call names the bases a type must be caught as and related types it must not be caught as,
// so a change to any class's base list fails here.
TEST(Exceptions, EveryClassIsCaughtByEachOfItsBasesOnly) {
    using namespace Tessel;
    using vantrel::communication_failure;
    using vantrel::logic_error;
    using vantrel::runtime_error;

    // runtime_error, logic_error and communication_failure are checked as separate branches below
    // the root that do not catch one another.
    CheckInHouse<vantrel::runtime_error>(Is<>(), IsNot<logic_error, communication_failure>());
    // fatal_error is the only vantrel type in this group that must be caught as runtime_error.
    CheckInHouse<vantrel::fatal_error>(Is<runtime_error>(), IsNot<logic_error>());
    CheckInHouse<vantrel::communication_failure>(Is<>(), IsNot<runtime_error, logic_error>());
    CheckInHouse<vantrel::sync_queue_disabled>(Is<>(),
                                               IsNot<runtime_error, logic_error, communication_failure>());
    CheckInHouse<vantrel::open_file_failure>(Is<>(), IsNot<runtime_error, logic_error>());
    CheckInHouse<vantrel::nonsupport_version>(Is<>(), IsNot<runtime_error, logic_error>());
    CheckInHouse<vantrel::convertible_version>(Is<>(), IsNot<runtime_error, logic_error>());
    CheckInHouse<vantrel::defective_config>(Is<>(), IsNot<runtime_error, logic_error>());

    // ApplicationBusy must be caught both as domain_error and as logic_error, and not as
    // runtime_error.
    CheckInHouse<ApplicationBusy>(Is<vantrel::domain_error, logic_error>(), IsNot<runtime_error>());

    using DB = Is<MonitoredEntry::DBException, logic_error>;
    using NotDB = IsNot<runtime_error, vantrel::domain_error, communication_failure>;
    // Each entry-database error must be caught as DBException and logic_error, and must not be
    // caught as runtime_error, domain_error or communication_failure.
    CheckInHouse<MonitoredEntry::MissingEntry>(DB(), NotDB());
    CheckInHouse<MonitoredEntry::InvalidEntry>(DB(), NotDB());
    CheckInHouse<MonitoredEntry::DuplicateEntry>(DB(), NotDB());
    CheckInHouse<MonitoredEntry::OverLimitEntryCount>(DB(), NotDB());
    CheckInHouse<MonitoredEntry::MissingEvent>(DB(), NotDB());
    CheckInHouse<MonitoredEntry::DuplicateEvent>(DB(), NotDB());

    // The two time-string errors are both runtime errors, and neither may catch the other.
    CheckInHouse<RSS::InvalidTimeString>(Is<runtime_error>(),
                                         IsNot<logic_error, RSS::IncompatibleTimeString>());
    CheckInHouse<RSS::IncompatibleTimeString>(Is<runtime_error>(),
                                              IsNot<logic_error, RSS::InvalidTimeString>());

    using Transport = Is<HTTP::Error, communication_failure>;
    // HTTP errors are communication failures. OB::Error is in the negative lists, so an HTTP error
    // must not be caught as an OB error, while the OB types below must be caught as HTTP::Error.
    CheckInHouse<HTTP::Error>(Is<communication_failure>(), IsNot<runtime_error, OB::Error>());
    CheckInHouse<HTTP::OpenFailure>(Transport(), IsNot<HTTP::InvalidResponse, OB::Error>());
    CheckInHouse<HTTP::InvalidResponse>(Transport(), IsNot<OB::InvalidResponse, HTTP::InvalidContentType>());
    // InvalidContentType sits one level deeper than the other transport errors: it must be caught
    // as InvalidResponse as well as HTTP::Error.
    CheckInHouse<HTTP::InvalidContentType>(Is<HTTP::InvalidResponse, HTTP::Error, communication_failure>(),
                                           IsNot<OB::Error>());
    CheckInHouse<HTTP::NoAuthority>(Transport(), IsNot<HTTP::ServerError>());
    CheckInHouse<HTTP::ServerError>(Transport(), IsNot<HTTP::NoAuthority>());

    using Result = Is<OB::ErrorResult, OB::Error, HTTP::Error, communication_failure>;
    using NotResult = IsNot<OB::InvalidResponse, HTTP::InvalidResponse, logic_error>;
    // Result errors must be caught as OB::ErrorResult, OB::Error, HTTP::Error and
    // communication_failure, but not as either InvalidResponse.
    CheckInHouse<OB::MachineBusy>(Result(), NotResult());
    CheckInHouse<OB::InvalidMode>(Result(), NotResult());
    CheckInHouse<OB::AuthenticateFailure>(Result(), NotResult());
    CheckInHouse<OB::MissingRSSFeed>(Result(), NotResult());
    CheckInHouse<OB::ListenPortUnreachable>(Result(), NotResult());
    // OB::MissingEntry shares its name with the entry-database error; this negative list keeps the
    // two types apart in the hierarchy.
    CheckInHouse<OB::MissingEntry>(Result(),
                                   IsNot<MonitoredEntry::MissingEntry, MonitoredEntry::DBException>());
    CheckInHouse<OB::MissingUser>(Result(), NotResult());
    // OB::InvalidResponse is neither an ErrorResult nor an HTTP::InvalidResponse. InvalidRSSFeed
    // below is one level deeper than it.
    CheckInHouse<OB::InvalidResponse>(Is<OB::Error, HTTP::Error, communication_failure>(),
                                      IsNot<OB::ErrorResult, HTTP::InvalidResponse>());
    CheckInHouse<OB::InvalidRSSFeed>(Is<OB::InvalidResponse, OB::Error, HTTP::Error, communication_failure>(),
                                     IsNot<OB::ErrorResult>());

    using System = Is<vantrel::system_error, boost::system::system_error, std::runtime_error, std::exception,
                      boost::exception>;
    // The system errors are not in-house types, so Check is called directly with an empty middle
    // list, and vantrel::exception must not catch them. The two system error types must not catch
    // each other, and HTTP::SystemError is not an HTTP::Error. The what() comparison is skipped
    // for both.
    Check<Tessel::SystemError>(System(), Is<>(), IsNot<vantrel::exception, HTTP::SystemError>());
    Check<HTTP::SystemError>(System(), Is<>(), IsNot<vantrel::exception, HTTP::Error, Tessel::SystemError>());
}

// Throws on a worker thread, stores the exception with boost::current_exception, and rethrows it
// after the join, where it must still match its concrete type. The join orders the write of
// captured before its read here.
TEST(Exceptions, CapturedOnAWorkerRethrownHereKeepsItsType) {
    boost::exception_ptr captured;
    std::thread([&] {
        try {
            BOOST_THROW_EXCEPTION(Tessel::OB::MachineBusy());
        } catch (...) {
            // current_exception can keep the full type because the object was thrown through
            // BOOST_THROW_EXCEPTION, which supports cloning.
            captured = boost::current_exception();
        }
    }).join();
    EXPECT_THROW(boost::rethrow_exception(captured), Tessel::OB::MachineBusy);
}

// The error code is read when the object is built. The last error is changed right after
// construction, so the expectations below show that the earlier value was kept.
TEST(Exceptions, SystemErrorKeepsTheCodeOfTheFailingCall) {
    platform::SetLastError(platform::error::kAccessDenied);
    const Tessel::SystemError error;
    platform::SetLastError(platform::error::kInvalidParameter);

    // value() and category() come from the last error at construction, and what() is the platform
    // message for that same code.
    EXPECT_EQ(error.code().value(), 5);
    EXPECT_EQ(error.code().category(), platform::error::Win32Category());
    EXPECT_STREQ(error.what(), platform::error::Message(5).c_str());
    try {
        // Throwing a copy through BOOST_THROW_EXCEPTION keeps the code and attaches the throw
        // location, which is read back as boost::throw_line.
        BOOST_THROW_EXCEPTION(error);
    } catch (const vantrel::system_error& e) {
        EXPECT_EQ(e.code().value(), 5);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
    }

    // With an explicit code and a prefix, what() is the prefix, then a colon and a space, then the
    // platform message for the code.
    const Tessel::HTTP::SystemError http(12002, "send");
    EXPECT_EQ(std::string(http.what()), "send: " + platform::error::Message(12002));
    EXPECT_EQ(Tessel::SystemError(4242).code().message(), "error 4242");
}

}  // namespace
