#pragma once

// A store of named text settings kept in one file of "KEY = VALUE" lines with a VERSION line.
// A subclass declares the keys with their defaults, the current version, the file path and the
// versions it can convert, in define(). Values are kept as text; reading them as numbers is the
// subclass's business.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/core/noncopyable.hpp>
#include <boost/filesystem/path.hpp>

#include "vantrel/exception.h"

namespace vantrel {

class config : private boost::noncopyable {
public:
    using values_type = std::map<std::string, std::string>;
    // Rewrites the pairs read from a file of an older version, in place.
    using conversion_step = std::function<void(values_type&)>;

    virtual ~config();

    // Reads the file. A missing file is written with every default. Throws open_file_failure,
    // nonsupport_version (the defaults are then installed), convertible_version (the converted,
    // completed values are installed), defective_config (the values, completed with defaults,
    // are installed; a save repairs the file), or the parser's syntax error (nothing changes).
    void load();

    // Writes every value to a temporary file beside the target and replaces the target with
    // it; with backup, the old file is kept as the target's name with the extension "bak".
    // Throws open_file_failure when the temporary file cannot be made, otherwise a file-system
    // error.
    void save(bool backup) const;

    // The value of a declared key; std::out_of_range for another key or before any load.
    const std::string& get(const std::string& key) const;

    // Deletes the file and its backup.
    void remove();

protected:
    config();

    // Declares the keys, the version, the path and the convertible versions.
    virtual void define() = 0;

    // A second declaration of a key is ignored.
    void define_key(const std::string& key, const std::string& default_value);
    // Also declares "VERSION" with the version written with two decimals.
    void define_version(double version);
    // A relative path is taken from the working folder the process started in.
    void define_path(const boost::filesystem::path& path);
    // Files whose version lies in [min, max] are converted by the steps, in order.
    void define_conversion(double min, double max, std::vector<conversion_step> steps);

    // Replaces the value of a declared key, for a subclass that refuses a value it has loaded; the
    // next save writes it. std::out_of_range for another key or before any load.
    void set(const std::string& key, const std::string& value);

private:
    struct definitions;
    struct conversions;
    struct pimpl;

    void redefine();
    values_type defaults() const;

    std::shared_ptr<definitions> definitions_;
    std::shared_ptr<conversions> conversions_;
    std::shared_ptr<pimpl> pimpl_;
};

}  // namespace vantrel
