#include "Tessel/MonitoredEntry/Serializer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>
#include <boost/throw_exception.hpp>

#include "EntryArchive.h"
#include "Tessel/config/Config.h"

namespace Tessel {

using MonitoredEntry::EntryManager;

namespace {

constexpr char kDataFileName[] = "data.dat";

[[noreturn]] void ThrowFileError(const char* what, const std::string& path, int error) {
    BOOST_THROW_EXCEPTION(boost::filesystem::filesystem_error(
        what, boost::filesystem::path(path),
        boost::system::error_code(error, boost::system::system_category())));
}

std::string Folder() {
    return GetAppDataFolder();
}

// Every missing folder on the way is created private to the user.
void CreatePrivateFolders(const std::string& folder) {
    std::string path;
    std::size_t at = 0;
    while (at < folder.size()) {
        const std::size_t slash = folder.find('/', at + 1);
        path = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
        at = slash == std::string::npos ? folder.size() : slash;
        if (path.empty() || path == "/") continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) ThrowFileError("not a folder", path, ENOTDIR);
            continue;
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            ThrowFileError("cannot create folder", path, errno);
    }
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowFileError("cannot open folder", folder, errno);
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0) ThrowFileError("cannot sync folder", folder, error);
}

// The whole file; false when it does not exist. A file that exists but cannot be read throws.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        ThrowFileError("cannot open file", path, errno);
    }
    std::string content;
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (error != 0) ThrowFileError("cannot read file", path, error);
    bytes.swap(content);
    return true;
}

// A new file written aside and moved over its target in one rename: the target is either its
// old self or complete. The temporary file is removed on every failure.
class ReplacingFile {
public:
    ReplacingFile(std::string target, std::string temporary)
        : target_(std::move(target)), temporary_(std::move(temporary)) {
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) ThrowFileError("cannot create file", temporary_, errno);
        created_ = true;
        // An old temporary file keeps its mode through O_TRUNC.
        if (::fchmod(fd_, 0600) != 0) ThrowFileError("cannot protect file", temporary_, errno);
    }

    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    ~ReplacingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (created_) ::unlink(temporary_.c_str());
    }

    void Write(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                ThrowFileError("cannot write file", temporary_, errno);
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // Makes the content durable, renames it over the target and makes the rename durable.
    void Commit(const std::string& folder) {
        if (::fsync(fd_) != 0) ThrowFileError("cannot sync file", temporary_, errno);
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) ThrowFileError("cannot close file", temporary_, errno);
        if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            ThrowFileError("cannot rename file", temporary_, errno);
        created_ = false;
        SyncFolder(folder);
    }

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool created_ = false;
};

void WriteFileReplacing(const std::string& folder, const std::string& target, const std::string& bytes) {
    ReplacingFile file(target, target + ".tmp");
    file.Write(bytes);
    file.Commit(folder);
}

// Renames without replacing anything; false when the new name exists.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) ThrowFileError("cannot rename file", from, errno);
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        ThrowFileError("cannot rename file", from, errno);
    }
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        ThrowFileError("cannot rename file", from, error);
    }
    return true;
}

// data.dat.broken-<UTC stamp>, or with "-<n>" added when that exists. A regular file is made
// private first, whatever mode an older copy had; that it is kept matters more than its mode, so a
// file that cannot be changed is set aside as it is.
std::string SetAside(const std::string& folder, const std::string& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        ::chmod(file.c_str(), 0600);
    const std::string stamp =
        boost::posix_time::to_iso_string(boost::posix_time::second_clock::universal_time()) + "Z";
    const std::string base = file + ".broken-" + stamp;
    for (unsigned int n = 0;; ++n) {
        const std::string name = n == 0 ? base : base + "-" + std::to_string(n);
        if (RenameNoReplace(file, name)) {
            SyncFolder(folder);
            return name;
        }
        if (n == 1000) ThrowFileError("no free name to set the file aside", file, EEXIST);
    }
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

struct Serializer::Pimpl {
    std::unique_ptr<EntryManager> manager = std::make_unique<EntryManager>();
    // A data file that failed to load and could not be set aside is never replaced.
    bool keepDataFile = false;
    // The last Load failed to write the backup (a full disk, say), before it read the file.
    bool backupFailed = false;
};

Serializer::Serializer() : pimpl_(std::make_shared<Pimpl>()) {}

EntryManager& Serializer::GetEntryManager() const {
    return *pimpl_->manager;
}

std::string Serializer::DataFilePath() {
    return Folder() + kDataFileName;
}

std::string Serializer::BackupFilePath() {
    return DataFilePath() + ".bak";
}

bool Serializer::IsLegacyRead() {
    return MonitoredEntry::EntryArchive::IsLegacyRead();
}

void Serializer::Load() {
    const std::string folder = Folder();
    const std::string path = DataFilePath();
    std::string document;
    if (!ReadWholeFile(path, document)) {
        auto fresh = std::make_unique<EntryManager>();
        pimpl_->manager.swap(fresh);
        return;
    }
    // The backup holds exactly the bytes that this load reads.
    pimpl_->backupFailed = false;
    try {
        WriteFileReplacing(folder, BackupFilePath(), document);
    } catch (...) {
        pimpl_->backupFailed = true;
        throw;
    }

    MonitoredEntry::EntryDB::State state = MonitoredEntry::EntryArchive::Read(std::move(document));
    auto fresh = std::make_unique<EntryManager>();
    fresh->GetEntryDB().SwapState(state);
    pimpl_->manager.swap(fresh);
    // The previous manager ends here, with its notifier.
}

Serializer::LoadOutcome Serializer::LoadWithRecovery() {
    LoadOutcome outcome;
    try {
        // A legacy read of an earlier run must not misread this file.
        MonitoredEntry::EntryArchive::SetLegacyRead(false);
        try {
            Load();
            outcome.Loaded = true;
            return outcome;
        } catch (...) {
            outcome.Error = std::current_exception();
        }
        // A file of an older version: the second attempt takes what it lacks from the settings.
        // It is not set aside after this first failure.
        if (IsLegacyRead()) {
            try {
                Load();
                outcome.Loaded = true;
                outcome.Legacy = true;
                outcome.Error = nullptr;
                return outcome;
            } catch (...) {
                outcome.Error = std::current_exception();
            }
        }
        const std::string path = DataFilePath();
        if (pimpl_->backupFailed) {
            // Nothing says the file is broken: it stays where the next start finds it.
            pimpl_->keepDataFile = true;
        } else if (Exists(path)) {
            try {
                outcome.BrokenFile = SetAside(Folder(), path);
            } catch (...) {
                pimpl_->keepDataFile = true;
            }
        }
    } catch (...) {
        if (!outcome.Error) outcome.Error = std::current_exception();
        pimpl_->keepDataFile = true;
    }
    return outcome;
}

void Serializer::Save() {
    const std::string folder = Folder();
    const std::string path = DataFilePath();
    if (pimpl_->keepDataFile) {
        // It holds what the user had; an empty model must not overwrite it.
        ThrowFileError("the data file failed to load and is kept", path, EPERM);
    }
    CreatePrivateFolders(folder);
    ReplacingFile file(path, path + ".tmp");
    {
        const EntryManager& manager = *pimpl_->manager;
        ScopedLock<const EntryManager> lock(manager);
        file.Write(MonitoredEntry::EntryArchive::Write(manager.GetEntryDB()));
    }
    file.Commit(folder);
}

}  // namespace Tessel
