/*
 * Keeps string settings in a key = value file. The define_ methods register its keys, defaults,
 * version, path and conversion ranges, and redefine clears them and calls define to register them
 * again. load reads the file and upgrades an older version through the first matching conversion
 * range. It keeps only defined keys, and it stores the values before reporting a conversion or a
 * missing key by exception, so a caller can still save. save writes a private temporary file
 * durably, optionally keeps the old file as .bak, and renames the new one over the target. get and
 * set only touch defined keys.
 */
#include "vantrel/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>

namespace fs = boost::filesystem;

namespace vantrel {
namespace {

const char kVersionKey[] = "VERSION";

// An unreadable working folder yields an empty path, and define_path then keeps relative paths as
// given.
boost::filesystem::path CurrentFolderOrEmpty() {
    boost::system::error_code ec;
    fs::path folder = fs::current_path(ec);
    return ec ? fs::path() : folder;
}

// Taken before main, so that relative paths do not follow later changes of the working folder.
const fs::path kInitialFolder = CurrentFolderOrEmpty();

// Always two decimals under the classic locale, so 1.5 becomes 1.50 whatever the global locale's
// decimal point is.
std::string VersionText(double version) {
    const std::string format = (boost::format("%%.%df") % 2).str();
    return (boost::format(format, std::locale::classic()) % version).str();
}

// Parses the whole text under the classic locale. Trailing whitespace is allowed, so "1.50 " gives
// 1.5, while "1.5x" or an empty text gives nullopt.
std::optional<double> ReadVersion(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double version = 0;
    if (!(in >> version)) return std::nullopt;
    in >> std::ws;
    if (!in.eof()) return std::nullopt;
    return version;
}

[[noreturn]] void ThrowFileSystemError(const char* what, const fs::path& path, int error) {
    BOOST_THROW_EXCEPTION(
        fs::filesystem_error(what, path, boost::system::error_code(error, boost::system::system_category())));
}

// Folders that the store creates are private to the user.
void CreatePrivateFolders(const fs::path& folder) {
    // Recursion ends at an empty parent, as for a relative path. Existing folders, including
    // ancestors, keep their mode, and parents are created before children.
    if (folder.empty()) return;
    boost::system::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    CreatePrivateFolders(folder.parent_path());
    // EEXIST is tolerated for a folder created by someone else between the check and mkdir.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ThrowFileSystemError("cannot create folder", folder, errno);
    }
}

// Creates or truncates path with mode 0600 and makes text durable on disk.
void WriteDurably(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) BOOST_THROW_EXCEPTION(open_file_failure());
    int error = 0;
    // The O_CREAT mode applies only to a new file and is reduced by the umask, so fchmod forces
    // 0600 also on a truncated existing file.
    if (::fchmod(fd, 0600) != 0) error = errno;
    // Continues short writes from where they stopped and retries writes interrupted by a signal;
    // the first other error ends the loop.
    for (std::size_t done = 0; error == 0 && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno != EINTR) error = errno;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // A close error counts only when nothing failed earlier, so the first error is the one
    // reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    // On failure the partial file is unlinked, so no half-written temporary file stays behind.
    if (error != 0) {
        ::unlink(path.c_str());
        ThrowFileSystemError("cannot write file", path, error);
    }
}

// Replaces only the last extension: settings.conf gives settings.tmp, and a path without an
// extension gains one.
fs::path WithExtension(fs::path path, const char* extension) {
    return path.replace_extension(extension);
}

}  // namespace

struct config::definitions {
    double version = 0;
    values_type defaults;
};

struct config::conversions {
    struct range {
        double min;
        double max;
        std::vector<conversion_step> steps;
    };
    std::vector<range> ranges;
};

struct config::pimpl {
    fs::path path;
    values_type values;
    bool defined = false;
};

config::config()
    : definitions_(std::make_shared<definitions>()),
      conversions_(std::make_shared<conversions>()),
      pimpl_(std::make_shared<pimpl>()) {}

config::~config() = default;

void config::define_key(const std::string& key, const std::string& default_value) {
    // emplace keeps the first default when a key is defined twice.
    definitions_->defaults.emplace(key, default_value);
}

void config::define_version(double version) {
    definitions_->version = version;
    // The version is also an ordinary defined key, so load and save carry it like any other.
    definitions_->defaults[kVersionKey] = VersionText(version);
}

void config::define_path(const fs::path& path) {
    // A relative path is resolved against the folder at start-up; if that folder was unreadable,
    // the path stays relative.
    pimpl_->path = path.is_absolute() || kInitialFolder.empty() ? path : fs::absolute(path, kInitialFolder);
}

void config::define_conversion(double min, double max, std::vector<conversion_step> steps) {
    // Ranges are checked in the order they were added; the first one whose inclusive bounds hold
    // the file's version is used.
    conversions_->ranges.push_back({min, max, std::move(steps)});
}

// Starts from empty definitions, so a second call neither keeps nor duplicates earlier keys and
// ranges.
void config::redefine() {
    *definitions_ = definitions();
    *conversions_ = conversions();
    define();
    pimpl_->defined = true;
}

config::values_type config::defaults() const {
    return definitions_->defaults;
}

void config::load() {
    redefine();
    const fs::path& path = pimpl_->path;

    std::ifstream in(path.c_str());
    if (!in.is_open()) {
        boost::system::error_code ec;
        // Only an absent file means first use; any other open failure throws, including one where
        // the status call itself fails.
        if (fs::status(path, ec).type() != fs::file_not_found) BOOST_THROW_EXCEPTION(open_file_failure());
        pimpl_->values = defaults();
        // A first load writes the defaults out, with no backup since no file existed.
        save(false);
        return;
    }
    in.imbue(std::locale::classic());

    values_type pairs;
    namespace po = boost::program_options;
    // No options are declared and unregistered ones are allowed, so every key in the file is taken
    // as text; a key inside a section arrives as section.key.
    const po::parsed_options parsed = po::parse_config_file(in, po::options_description(), true);
    for (const po::option& option : parsed.options) {
        // When a key repeats, the last occurrence wins.
        if (!option.value.empty()) pairs[option.string_key] = option.value.front();
    }
    in.close();

    const auto versionPair = pairs.find(kVersionKey);
    if (versionPair == pairs.end()) {
        pimpl_->values = defaults();
        // The defaults are stored before throwing, so the object stays usable.
        BOOST_THROW_EXCEPTION(nonsupport_version());
    }
    const std::optional<double> version = ReadVersion(versionPair->second);
    // The comparison is made on the parsed number, so 1.50 in the file matches a defined 1.5.
    const bool current = version && *version == definitions_->version;
    if (!current) {
        const conversions::range* range = nullptr;
        if (version) {
            for (const conversions::range& r : conversions_->ranges) {
                if (r.min <= *version && *version <= r.max) {
                    range = &r;
                    break;
                }
            }
        }
        if (!range) {
            pimpl_->values = defaults();
            BOOST_THROW_EXCEPTION(nonsupport_version());
        }
        // Each step of the range rewrites the raw pairs in turn, before they are matched against
        // the defined keys.
        for (const conversion_step& step : range->steps)
            step(pairs);
    }

    bool defective = false;
    values_type values;
    // The result holds exactly the defined keys; keys in the file that are not defined are
    // dropped.
    for (const auto& [key, defaultValue] : definitions_->defaults) {
        const auto pair = pairs.find(key);
        if (key == kVersionKey) {
            // The version is always the defined one, so a converted file saves as current.
            values.emplace(key, defaultValue);
        } else if (pair != pairs.end()) {
            values.emplace(key, pair->second);
        } else {
            values.emplace(key, defaultValue);
            // A missing key takes its default and marks the file as incomplete.
            defective = true;
        }
    }
    pimpl_->values = std::move(values);

    // The values are already stored at this point; a converted load reports only the conversion,
    // even when keys were also missing.
    if (!current) BOOST_THROW_EXCEPTION(convertible_version());
    if (defective) BOOST_THROW_EXCEPTION(defective_config());
}

void config::save(bool backup) const {
    const fs::path& target = pimpl_->path;
    CreatePrivateFolders(target.parent_path());

    std::string text;
    // Writes one key = value line per entry, in the container's iteration order.
    for (const auto& [key, value] : pimpl_->values)
        text += key + " = " + value + "\n";
    const fs::path temporary = WithExtension(target, "tmp");
    WriteDurably(temporary, text);

    // The target is replaced in one rename, so a crash leaves the old file or the new one.
    if (backup && fs::exists(target)) {
        const fs::path old = WithExtension(target, "bak");
        // Removes any older backup first, because neither create_hard_link nor the default
        // copy_file overwrites an existing file.
        fs::remove(old);
        boost::system::error_code ec;
        // The hard link keeps the old content under .bak after the rename replaces the target's
        // directory entry; where linking fails, the file is copied instead.
        fs::create_hard_link(target, old, ec);
        if (ec) fs::copy_file(target, old);
    }
    fs::rename(temporary, target);
}

const std::string& config::get(const std::string& key) const {
    const auto value = pimpl_->values.find(key);
    if (value == pimpl_->values.end()) {
        BOOST_THROW_EXCEPTION(std::out_of_range("vantrel::config: no value for \"" + key + "\""));
    }
    return value->second;
}

void config::set(const std::string& key, const std::string& value) {
    const auto current = pimpl_->values.find(key);
    // set cannot add a key that the definitions lack.
    if (current == pimpl_->values.end()) {
        BOOST_THROW_EXCEPTION(std::out_of_range("vantrel::config: no value for \"" + key + "\""));
    }
    current->second = value;
}

void config::remove() {
    // Runs the definitions once if neither load nor redefine has, so the removal uses whatever
    // path they set.
    if (!pimpl_->defined) redefine();
    fs::remove(pimpl_->path);
    fs::remove(WithExtension(pimpl_->path, "bak"));
}

}  // namespace vantrel
