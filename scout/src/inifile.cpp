/*
 * Keeps an INI file as its raw lines, so edits change only the lines they touch. Load reads the
 * bytes, and the constructor splits them into lines_. Get and Set find a section as the span up to
 * the next header, and a key inside that span, ignoring case. Text joins the lines again, and Save
 * replaces the file through a temporary file and a rename.
 */
#include "inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/ascii.h"
#include "scouterrors.h"

namespace scout {
namespace {

// Trims only space, tab, CR and LF.
std::string_view Trim(std::string_view text) {
    return platform::ascii::Trim(text, " \t\r\n");
}

using platform::ascii::EqualsNoCase;

// The name of a "[Section]" line.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Anything after ']' is ignored, so "[ Net ] x" gives "Net".
    return Trim(line.substr(1, close - 1));
}

// Only FindKey uses this check, so a commented-out "; Key=1" is never taken for the key.
bool IsComment(std::string_view line) {
    line = Trim(line);
    return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// Loops over partial writes and retries EINTR. A write of zero bytes counts as EIO, so the loop
// cannot spin forever.
void WriteAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw FileError::FromErrno(put < 0 ? errno : EIO, "Write", path);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// umask can only be read by setting it, so it is set and then restored. A mask of 022 gives 0644.
mode_t NewFileMode() {
    // The search writes its files from one thread, so reading the mask this way is safe.
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

IniFile::IniFile(std::string_view text) {
    // Every mark, not only the first: a line that kept one would be written back at the file's
    // start, where the next read drops it, and so would read differently from what was saved.
    while (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        // A last line without '\n' is still taken, and a trailing '\n' adds no empty line, so
        // "a\nb\n" reads as two lines and Text gives it back unchanged.
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines_.emplace_back(line);
    }
}

// O_NONBLOCK keeps the open from hanging on a FIFO, and the non-regular check then refuses the
// FIFO with EISDIR.
IniFile IniFile::Load(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return IniFile();
        throw FileError::FromErrno(errno, "Open", path);
    }
    std::string text;
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = EISDIR;
    } else {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = errno;
                break;
            }
            if (got == 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    // The descriptor is closed before this throw, so a failed read does not leak it.
    if (error) throw FileError::FromErrno(error, "Read", path);
    return IniFile(text);
}

void IniFile::Save(const std::filesystem::path& path) const {
    // The temporary file goes in the same folder under the name ".name.XXXXXX", so the rename
    // stays on one file system.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    std::string temp = (folder / name).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw FileError::FromErrno(errno, "Write", path);
    try {
        struct stat old {};
        // mkostemp creates the file with mode 0600. An existing file's permission bits are copied,
        // and a new file gets 0666 less the umask.
        const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
        if (::fchmod(fd, mode) != 0) throw FileError::FromErrno(errno, "Write", path);
        WriteAll(fd, Text(), path);
        if (::fsync(fd) != 0) throw FileError::FromErrno(errno, "Write", path);
        // exchange sets fd to -1, so the catch block does not close it a second time.
        const int closed = ::close(std::exchange(fd, -1));
        if (closed != 0) throw FileError::FromErrno(errno, "Write", path);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // The rename swaps the files in one step, so readers see either the old file or the new one,
    // never part of one.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw FileError::FromErrno(error, "Write", path);
    }
    // An fsync on the folder makes the rename itself durable. A failure here is ignored, because
    // the file is already in place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Only the first section with a matching name counts; a later duplicate is never seen. The span
// ends at the next header or at the end of the file.
std::optional<IniFile::Position> IniFile::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i]);
        if (!name || !EqualsNoCase(*name, section)) continue;
        std::size_t end = i + 1;
        while (end < lines_.size() && !SectionName(lines_[end]))
            ++end;
        return Position{i, end};
    }
    return std::nullopt;
}

// The first matching line in the span wins. Comments and lines without '=' are skipped.
std::optional<std::size_t> IniFile::FindKey(const Position& section, std::string_view key) const {
    for (std::size_t i = section.sectionLine + 1; i < section.end; ++i) {
        const std::string_view line = lines_[i];
        if (IsComment(line)) continue;
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, equals)), key)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
    const auto position = FindSection(section);
    if (!position) return std::nullopt;
    const auto line = FindKey(*position, key);
    if (!line) return std::nullopt;
    const std::string_view text = lines_[*line];
    // The value is everything after the first '=', trimmed, so "Port = 1=2" gives "1=2".
    return std::string(Trim(text.substr(text.find('=') + 1)));
}

std::int32_t IniFile::GetInt(std::string_view section, std::string_view key) const {
    const auto value = Get(section, key);
    return value ? ParseInt(*value) : 0;
}

std::int32_t IniFile::ParseInt(std::string_view value) noexcept {
    value = Trim(value);
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    std::int64_t number = 0;
    bool digits = false;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        digits = true;
        number = number * 10 + (c - '0');
        // The limit allows 2147483648, so that "-2147483648" can be parsed. A positive value of
        // that size is refused after the sign is applied.
        if (number > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return 0;
    }
    if (!digits) return 0;
    if (negative) number = -number;
    if (number > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(number);
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    // The key and value are written as given, with no trimming.
    std::string line = std::string(key) + "=" + std::string(value);
    const auto position = FindSection(section);
    if (!position) {
        std::string header = "[";
        header += section;
        header += ']';
        lines_.push_back(std::move(header));
        lines_.push_back(std::move(line));
        return;
    }
    if (const auto existing = FindKey(*position, key)) {
        lines_[*existing] = std::move(line);
        return;
    }
    // After the section's last line that is not blank.
    std::size_t at = position->end;
    // For the lines "[A]", "x=1", "" and "[B]", end is 3. at steps back to 2, so the new line
    // comes before the blank separator.
    while (at > position->sectionLine + 1 && Trim(lines_[at - 1]).empty())
        --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

// Every line ends with LF, the last one included.
std::string IniFile::Text() const {
    std::string text;
    for (const std::string& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace scout
