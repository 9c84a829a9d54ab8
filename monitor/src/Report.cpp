#include "Tessel/Report.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/exception/get_error_info.hpp>

#include "Tessel/Exceptions.h"

namespace Tessel {
namespace {

std::mutex sinkLock;
std::function<void(const std::string&)> sink;

std::string Unwrapped(std::string name) {
    // BOOST_THROW_EXCEPTION throws boost::wrapexcept<T>: the T is the news.
    constexpr std::string_view wrapper = "boost::wrapexcept<";
    if (name.rfind(wrapper, 0) == 0 && name.size() > wrapper.size() && name.back() == '>')
        return name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
    return name;
}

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
        throw;
    } catch (const std::exception& e) {
        return Unwrapped(boost::core::demangle(typeid(e).name()));
    } catch (...) {
        return "an exception of unknown type";
    }
}

namespace {

// The transport's cause, where the exception carries one: says "why" without quoting anything.
std::string CurrentExceptionCause() {
    try {
        throw;
    } catch (const boost::exception& e) {
        std::string cause;
        if (const std::uint32_t* code = boost::get_error_info<HTTP::ErrorCode>(e))
            cause += " (error " + std::to_string(*code) + ")";
        if (const std::int32_t* status = boost::get_error_info<HTTP::StatusCode>(e))
            cause += " (status " + std::to_string(*status) + ")";
        return cause;
    } catch (...) {
        return {};
    }
}

}  // namespace

void ReportException(std::string_view place, std::optional<long> entry) noexcept {
    try {
        std::string line = "Tessel2: ";
        line += place;
        if (entry) line += " (entry " + std::to_string(*entry) + ")";
        line += ": ";
        line += CurrentExceptionType();
        line += CurrentExceptionCause();
        Emit(line);
    } catch (...) {
        std::fputs("Tessel2: a background failure could not be described\n", stderr);
    }
}

void SetReportSink(std::function<void(const std::string& line)> replacement) {
    std::lock_guard guard(sinkLock);
    sink = std::move(replacement);
}

FailureReport::FailureReport(std::string place, std::optional<long> entry)
    : place_(std::move(place)), entry_(entry) {}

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

void FailureReport::Succeeded(std::string_view kind) noexcept {
    std::lock_guard guard(lock_);
    if (const auto found = failing_.find(kind); found != failing_.end()) failing_.erase(found);
}

}  // namespace Tessel
