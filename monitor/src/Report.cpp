/*
 * Builds one report line for the exception that is currently being handled and passes it to a
 * replaceable sink, or to stderr when no sink is set. The line names the place and an optional
 * entry number, then gives a cause taken from any error or status code the exception carries, then
 * the demangled exception type. The functions that inspect the exception rethrow it, so they work
 * only inside a catch handler. FailureReport reports the first failure of each kind and stays
 * silent on repeats until Succeeded clears that kind.
 */
#include "Tessel/Report.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <system_error>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/system/system_error.hpp>

#include "Tessel/Exceptions.h"
#include "platform/error_codes.h"

namespace Tessel {
namespace {

// Guards sink; an empty sink means lines go to stderr.
std::mutex sinkLock;
std::function<void(const std::string&)> sink;

// Example: "boost::wrapexcept<Tessel::InvalidTimeString>" becomes "Tessel::InvalidTimeString", and
// "a::__cxx11::b" becomes "a::b".
std::string Unwrapped(std::string name) {
    // BOOST_THROW_EXCEPTION throws boost::wrapexcept<T>: the T is the news.
    constexpr std::string_view wrapper = "boost::wrapexcept<";
    if (name.rfind(wrapper, 0) == 0 && name.size() > wrapper.size() && name.back() == '>')
        name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
    // The library's ABI tag says nothing to a reader.
    constexpr std::string_view abiTag = "::__cxx11";
    for (std::size_t at; (at = name.find(abiTag)) != std::string::npos;)
        name.erase(at, abiTag.size());
    return name;
}

// A message as a clause of the report line.
std::string Clause(std::string message) {
    // Example: "No such file or directory.\n" loses its trailing newline and period.
    while (!message.empty() && (message.back() == '.' || message.back() == ' ' || message.back() == '\n'))
        message.pop_back();
    return message;
}

// The sink runs while sinkLock is held, so a sink must not call SetReportSink. If the sink throws,
// the line goes to stderr instead.
void Emit(const std::string& line) noexcept {
    try {
        std::lock_guard guard(sinkLock);
        if (sink) {
            sink(line);
            return;
        }
    } catch (...) {
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

std::string CurrentExceptionType() {
    try {
        // Rethrowing with no active exception calls std::terminate, so callers must be inside a
        // catch handler.
        throw;
    } catch (const std::exception& e) {
        return Unwrapped(boost::core::demangle(typeid(e).name()));
    } catch (...) {
        return "an exception of unknown type";
    }
}

namespace {

// Why it failed, where the exception carries a code: the system's message for a system error, the
// HTTP library's for its error code, the status line's code. The number goes beside the type.
struct Cause {
    std::string text;
    std::string number;
};

// The system_error handlers come before boost::exception because a thrown boost::wrapexcept is
// also a boost::exception. In that order, its own error code is used first. An exception with no
// code gives an empty Cause.
Cause CurrentExceptionCause() {
    try {
        throw;
    } catch (const boost::system::system_error& e) {
        return {Clause(e.code().message()), "error " + std::to_string(e.code().value())};
    } catch (const std::system_error& e) {
        return {Clause(e.code().message()), "error " + std::to_string(e.code().value())};
    } catch (const boost::exception& e) {
        const std::uint32_t* code = boost::get_error_info<HTTP::ErrorCode>(e);
        const std::int32_t* status = boost::get_error_info<HTTP::StatusCode>(e);
        // Both are joined into one number part, for example "error 5, status 404".
        if (code && status)
            return {Clause(platform::error::Message(*code)),
                    "error " + std::to_string(*code) + ", status " + std::to_string(*status)};
        if (code) return {Clause(platform::error::Message(*code)), "error " + std::to_string(*code)};
        // A status alone has no library message, so the status itself becomes the cause and no
        // number is added.
        if (status) return {"the machine answered HTTP status " + std::to_string(*status), {}};
    } catch (...) {
    }
    return {};
}

}  // namespace

// Example lines: "Tessel2: Refresh (entry 7): <cause> (<type>, error 5)", or "Tessel2: Refresh:
// <type>" when no cause is found.
void ReportException(std::string_view place, std::optional<long> entry) noexcept {
    try {
        std::string line = "Tessel2: ";
        line += place;
        if (entry) line += " (entry " + std::to_string(*entry) + ")";
        line += ": ";
        // The cause first, for the user; the type after it, for the developer.
        const Cause cause = CurrentExceptionCause();
        const std::string type = CurrentExceptionType();
        if (cause.text.empty()) {
            line += type;
        } else {
            line += cause.text + " (" + type;
            if (!cause.number.empty()) line += ", " + cause.number;
            line += ")";
        }
        Emit(line);
    } catch (...) {
        // Reached if building the line throws, for example on allocation failure.
        std::fputs("Tessel2: a background failure could not be described\n", stderr);
    }
}

// Passing an empty function brings back stderr output.
void SetReportSink(std::function<void(const std::string& line)> replacement) {
    std::lock_guard guard(sinkLock);
    sink = std::move(replacement);
}

FailureReport::FailureReport(std::string place, std::optional<long> entry)
    : place_(std::move(place)), entry_(entry) {}

// The lock is released before reporting, so lock_ is never held while the sink runs. The place in
// the report becomes "place: kind".
void FailureReport::Failed(std::string_view kind) noexcept {
    try {
        {
            std::lock_guard guard(lock_);
            if (!failing_.emplace(kind).second) return;
        }
        ReportException(place_ + ": " + std::string(kind), entry_);
    } catch (...) {
    }
}

// After this, the next failure of that kind is reported again.
void FailureReport::Succeeded(std::string_view kind) noexcept {
    std::lock_guard guard(lock_);
    if (const auto found = failing_.find(kind); found != failing_.end()) failing_.erase(found);
}

}  // namespace Tessel
