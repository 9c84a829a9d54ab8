#pragma once

// New, uniquely named file-system entries: a name made of a prefix, a time stamp and the first
// free counter, written as 8 upper-case hexadecimal digits.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/core/noncopyable.hpp>
#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/format.hpp>

#include "vantrel/exception.h"

namespace vantrel {
namespace filesystem {

// What a kind of entry is called for a counter text, and how one is made.
template <class Path>
class entry_traits : private boost::noncopyable {
public:
    virtual ~entry_traits() = default;
    virtual Path name(const std::string& counter) const = 0;
    // True when the entry was created now, false when it exists already; throws on any other
    // failure.
    virtual bool create(const Path& path) const = 0;
};

// A directory {parent}/{prefix}{stamp}{counter}, created 0700 with every missing parent.
class type_directory : public entry_traits<boost::filesystem::path> {
public:
    type_directory(boost::filesystem::path parent, std::string prefix, std::string stamp);

    boost::filesystem::path name(const std::string& counter) const override;
    // A file that occupies the name, or any other failure, throws boost::filesystem::filesystem_error.
    bool create(const boost::filesystem::path& path) const override;

private:
    boost::filesystem::path parent_;
    std::string prefix_;
    std::string stamp_;
};

template <class Path>
class unique_entry_creator {
public:
    // Counters run from 0 while they are below `end`; the full range by default.
    explicit unique_entry_creator(const entry_traits<Path>& traits, std::uint32_t end = 0xFFFFFFFFu)
        : traits_(traits), end_(end) {}

    // The first name whose entry could be created. Throws vantrel::runtime_error when every
    // counter is taken.
    Path create() const {
        // As many digits as the largest counter value has.
        const std::string format = (boost::format("%%0%dX") % 8).str();
        for (std::uint32_t counter = 0; counter < end_; ++counter) {
            Path path = traits_.name((boost::format(format) % counter).str());
            if (traits_.create(path)) return path;
        }
        BOOST_THROW_EXCEPTION(vantrel::runtime_error());
    }

private:
    const entry_traits<Path>& traits_;
    std::uint32_t end_;
};

// The time stamp's clock.
using clock_function = std::function<boost::posix_time::ptime()>;

// Tests only: replaces the clock (the local time with microseconds); an empty one restores it.
void set_clock(clock_function clock);

// A new directory in `parent` (created 0700 when missing, and refused when another user owns it)
// named by `prefix`, the local time as YYYYMMDD followed by hours, minutes, seconds and
// microseconds in plain decimal, and the first free counter.
std::shared_ptr<boost::filesystem::path> create_unique_directory(const std::string& parent,
                                                                 const std::string& prefix);

}  // namespace filesystem
}  // namespace vantrel
