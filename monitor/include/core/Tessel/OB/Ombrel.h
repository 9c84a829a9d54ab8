#pragma once

// The client of one machine's Ombrel service. Copies share one connection and one mark-read
// switch; an Ombrel and its copies serve one thread at a time. Every request closes the connection
// however it ends, failures included; only a RequestImage that found a document leaves it open,
// until SaveImage, the next request or the destruction.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/OB/Image.h"
#include "Tessel/RSS/RSSFeed.h"
#include "Tessel/config/OBConfig.h"

namespace Tessel {
namespace OB {

struct MachineSettings {
    std::string MachineName;
    std::int32_t SecurityPolicy = 0;  // 1 when the machine reports policy 2, else 0
    bool GuestLogin = false;
};

struct UserInfo {
    std::string DisplayName;
};

// One user of the machine's list.
struct User {
    std::int32_t Number = 0;  // position in the reply, from 1
    std::string DisplayName;
    std::string UserName;
};

class Ombrel {
public:
    struct Pimpl;

    // Throws what the connection's constructor throws.
    explicit Ombrel(const MonitoredEntry::MFP& mfp);

    // Sent as "QRD": the machine marks a document read when it is fetched.
    void SetMarkRead(bool markRead);
    bool GetMarkRead() const;

    std::unique_ptr<MachineSettings> GetMachineSettings(const HTTP::Timeout& timeout) const;
    std::unique_ptr<UserInfo> GetUserInfo(const MonitoredEntry::User& user,
                                          const HTTP::Timeout& timeout) const;
    std::unique_ptr<std::vector<User>> GetUserList(const HTTP::Timeout& timeout) const;
    // True exactly for a RESULT of "SUCCESS".
    bool Authenticate(const MonitoredEntry::User& user, const HTTP::Timeout& timeout) const;
    // The feed path.
    std::u16string SubscribeToRSSFeed(std::int32_t listenPort, const MonitoredEntry::User& user,
                                      const HTTP::Timeout& timeout) const;
    void UnsubscribeToRSSFeed(const MonitoredEntry::User& user, const HTTP::Timeout& timeout) const;
    std::unique_ptr<RSS::RSSFeed> GetRSSFeed(const MonitoredEntry::User& user, const std::u16string& feedPath,
                                             const HTTP::Timeout& timeout) const;
    // The voice file of `url`, always from this machine's host and port.
    std::unique_ptr<std::vector<unsigned char>> GetImage(const MonitoredEntry::User& user,
                                                         const std::u16string& url,
                                                         const HTTP::Timeout& timeout) const;
    std::unique_ptr<MemoryImage> GetThumbnail(const MonitoredEntry::User& user,
                                              const std::u16string& thumbnailUrl,
                                              const HTTP::Timeout& timeout) const;
    // True when no document came (and no file was written); else `path` names the file saved.
    bool DownloadImage(const MonitoredEntry::User& user, std::u16string& path,
                       const std::u16string& documentId, const std::u16string& uid, std::int32_t phase,
                       const HTTP::Timeout& timeout) const;
    // True when no document came; else the reply waits on the connection for SaveImage.
    bool RequestImage(const MonitoredEntry::User& user, const std::u16string& documentId,
                      const std::u16string& uid, std::int32_t phase) const;
    // Saves the reply that RequestImage left open, and closes the connection, also when it fails.
    void SaveImage(const std::u16string& path) const;
    // ".jpeg", ".pdf", ".tif", ".xml" for the open reply's kind (ask before SaveImage), else "".
    std::u16string GetImageExtension() const;
    void CancelDownloadImage(const MonitoredEntry::User& user, const std::u16string& documentId,
                             const std::u16string& uid) const;
    void Print(const MonitoredEntry::User& user, const std::u16string& documentId,
               const HTTP::Timeout& timeout) const;
    void Delete(const MonitoredEntry::User& user, const std::u16string& documentId,
                const HTTP::Timeout& timeout) const;
    // The machine's web pages for a user.
    static constexpr std::int32_t kLoginPage = 3;
    static constexpr std::int32_t kNotificationItemsPage = 4;  // the events that are notified

    // Opens the machine's page `page` (kLoginPage or kNotificationItemsPage) for the user in the
    // browser.
    void OpenWebPage(const MonitoredEntry::User& user, std::int32_t page) const;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

// The wrappers take their time-out record from the current configuration at each call.
std::unique_ptr<MachineSettings> GetMachineSettings(const Ombrel& ombrel);
std::unique_ptr<UserInfo> GetUserInfo(const Ombrel& ombrel, const MonitoredEntry::User& user);
std::unique_ptr<std::vector<User>> GetUserList(const Ombrel& ombrel);
// The listen port is the process-wide PORT.
std::u16string SubscribeToRSSFeed(const Ombrel& ombrel, const MonitoredEntry::User& user);
std::unique_ptr<RSS::RSSFeed> GetRSSFeed(const Ombrel& ombrel, const MonitoredEntry::User& user,
                                         const std::u16string& feedPath);
std::unique_ptr<std::vector<unsigned char>> GetImage(const Ombrel& ombrel, const MonitoredEntry::User& user,
                                                     const std::u16string& url);
std::unique_ptr<MemoryImage> GetThumbnail(const Ombrel& ombrel, const MonitoredEntry::User& user,
                                          const std::u16string& thumbnailUrl);

}  // namespace OB
}  // namespace Tessel
