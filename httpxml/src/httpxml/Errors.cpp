/*
 * Turns the exception being handled into a Failure (demangled type name, a non-zero last-error
 * code, a code for the log, and the message) and writes it to the library log. CurrentFailure
 * rethrows the current exception and catches it by type, most specific first. An outer try covers
 * failures while building the description itself. CodecError builds its text from the function
 * name and the result.
 */
#include "httpxml/Errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include "debuglog/LibraryLog.h"

namespace obxxpars {
namespace {

// __cxa_demangle allocates with malloc, so the unique_ptr frees with std::free. When demangling
// fails, the mangled name is kept.
std::string Demangled(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

Failure Describe(const std::exception& e, std::uint32_t code, std::int64_t logCode) {
    // A code of 0 becomes kInvalidData, so lastError is never 0. For example, a FileError with
    // code 0 records 13 but logs 0.
    return {Demangled(typeid(e)), code ? code : kInvalidData, logCode, e.what()};
}

}  // namespace

CodecError::CodecError(const char* function, int result)
    : Error(std::string(function) + " failed with " + std::to_string(result) + "."), result_(result) {}

Failure CurrentFailure() noexcept {
    try {
        try {
            // With no exception being handled, this calls std::terminate, which is why
            // CurrentFailure may only run inside a catch block.
            throw;
        } catch (const NetworkError& e) {
            return Describe(e, e.Code(), e.Code());
        } catch (const FileError& e) {
            return Describe(e, e.Code(), e.Code());
        } catch (const std::bad_alloc& e) {
            return Describe(e, kOutOfMemory, kOutOfMemory);
        } catch (const std::invalid_argument& e) {
            // Argument errors log code 0. Only network, file and memory failures carry a log code.
            return Describe(e, kBadArguments, 0);
        } catch (const std::out_of_range& e) {
            return Describe(e, kBadArguments, 0);
        } catch (const std::length_error& e) {
            return Describe(e, kBadArguments, 0);
        } catch (const std::exception& e) {
            return Describe(e, kInvalidData, 0);
        } catch (...) {
            return {"unknown exception", kInvalidData, 0, {}};
        }
    } catch (const std::bad_alloc&) {
        // Describing the failure took memory that was not there.
        return {{}, kOutOfMemory, kOutOfMemory, {}};
    } catch (...) {
        return {{}, kInvalidData, 0, {}};
    }
}

void LogFailure(debuglog::Site site, const Failure& failure) noexcept {
    // An empty class name, as the outer handlers give, is logged as "unknown exception".
    debuglog::Library().Exception(site, failure.className.empty() ? "unknown exception" : failure.className,
                                  failure.logCode, failure.message);
}

}  // namespace obxxpars
