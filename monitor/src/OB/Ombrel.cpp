/*
 * Talks to one machine over HTTP. It sends XML commands for settings, users, authentication and
 * feed subscription, and GET requests for the feed, images, thumbnails, downloads, printing and
 * deletion. Every request opens the single HTTP::Net kept in the Pimpl and wraps it in an
 * Exchange, which closes it when the call leaves; the one exception is RequestImage, which keeps
 * it open for a later SaveImage. Command replies go through CheckResult, which turns RESULT codes
 * into exceptions. The free functions at the end give each request the time-out that Config holds
 * for its kind.
 */
#include "Tessel/OB/Ombrel.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/Cmd.h"
#include "Tessel/HTTP/Net.h"
#include "Tessel/HTTP/Parser.h"
#include "Tessel/HTTP/Query.h"
#include "Tessel/OB/AnalyzeRSSFeed.h"
#include "Tessel/System/System.h"
#include "Tessel/Utility/AnsiText.h"
#include "Tessel/config/Limits.h"
#include "obxcodec/obxcodec.h"
#include "platform/error_codes.h"

namespace Tessel {
namespace OB {

namespace XML = HTTP::XML;
using namespace HTTP::Command;
using MonitoredEntry::MFP;

namespace {

// A path from the machine goes into the request line: nothing may end the line or split it.
bool IsSafePath(const std::string& path) {
    // Rejects space, every control byte and DEL, so a CR, LF or space cannot end or split the
    // request line. Bytes above 0x7F pass.
    return std::none_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

bool IsFeedPath(const std::string& path) {
    // A feed path must also start with "/", so an empty path fails.
    return !path.empty() && path.front() == '/' && IsSafePath(path);
}

const char* const kExtensions[] = {".jpeg", ".pdf", ".tif", ".xml"};

// Indexes kExtensions: 0 gives ".jpeg", 1 ".pdf", 2 ".tif" and 3 ".xml". Any other kind, 4 for
// instance, gives an empty string.
std::string Extension(int kind) {
    return kind >= 0 && kind < 4 ? kExtensions[kind] : "";
}

// Lowers ASCII letters only; every other byte is left as it is.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool SameExtension(const std::string& a, const std::string& b) {
    return (a == ".tif" && b == ".tiff") || (a == ".tiff" && b == ".tif") || (a == ".jpeg" && b == ".jpg") ||
           (a == ".jpg" && b == ".jpeg");
}

// Appends the extension unless the path already has it or its synonym, in any letter case.
// "scan.TIFF" with ".tif" is kept, and "scan.png" with ".jpeg" becomes "scan.png.jpeg". An empty
// extension leaves any path unchanged.
std::filesystem::path FixExtension(std::filesystem::path path, const std::string& extension) {
    const std::string current = Lower(path.extension().string());
    if (current == extension) return path;
    if (!current.empty() && SameExtension(current, extension)) return path;
    path += extension;
    return path;
}

// The first element found by that name; a reply without it throws InvalidResponse.
XML::Node Required(XML::Parser& reply, const char* name) {
    const XML::Parser::Iterator found = reply.FindFirst(name);
    if (found.IsEnd()) BOOST_THROW_EXCEPTION(InvalidResponse());
    return *found;
}

void CheckResult(XML::Parser& reply) {
    // Each known failure code has its own exception. Any other text, an empty RESULT included,
    // throws InvalidResponse.
    const std::string result = Required(reply, "RESULT").GetString();
    if (result == "SUCCESS") return;
    if (result == "FAIL_MACHINE_BUSY") BOOST_THROW_EXCEPTION(MachineBusy());
    if (result == "FAIL_OB_NETWORK_MODE") BOOST_THROW_EXCEPTION(InvalidMode());
    if (result == "FAIL_AUTHENTICATE") BOOST_THROW_EXCEPTION(AuthenticateFailure());
    if (result == "FAIL_NO_FEED_REGISTERED") BOOST_THROW_EXCEPTION(MissingRSSFeed());
    if (result == "FAIL_LISTENPORT_UNREACHABLE") BOOST_THROW_EXCEPTION(ListenPortUnreachable());
    if (result == "FAIL_NO_SUCH_ENTRY") BOOST_THROW_EXCEPTION(MissingEntry());
    if (result == "FAIL_NO_SUCH_USER") BOOST_THROW_EXCEPTION(MissingUser());
    BOOST_THROW_EXCEPTION(InvalidResponse());
}

std::string Password(const MonitoredEntry::User& user) {
    return ToAnsi(user.GetPassword().GetText());
}

// One request's hold on the shared connection: it closes the connection however the operation
// leaves. A refused or failed request must not keep the socket and the library's watchdog thread
// alive until the receive time-out; the monitors make these requests in loops for hours.
class Exchange {
public:
    // Holds only a reference, so the Net must outlive the Exchange.
    explicit Exchange(HTTP::Net& net) noexcept : net_(net) {}
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange() {
        if (!keep_) net_.Close();
    }

    // Gives the calls the connection's members, as in exchange->Send.
    HTTP::Net* operator->() const noexcept { return &net_; }
    // Leaves the connection open with its reply unread.
    void Keep() noexcept { keep_ = true; }

private:
    HTTP::Net& net_;
    bool keep_ = false;
};

}  // namespace

struct Ombrel::Pimpl {
    // The port follows the SSL setting: the HTTPS port with SSL and the HTTP port without it. Net
    // gets the host narrowed by ToAnsi, and the UTF-16 form is kept for OpenWebPage.
    explicit Pimpl(const MFP& mfp)
        : host(mfp.GetHost()),
          net(ToAnsi(mfp.GetHost())),
          port(mfp.GetSSL() ? mfp.GetHTTPS() : mfp.GetHTTP()),
          ssl(mfp.GetSSL()) {}

    std::u16string host;
    HTTP::Net net;
    MonitoredEntry::OptionalPort port;
    bool ssl;
    // Copies share it; a dialog's check box sets it while the worker's copy reads it.
    std::atomic<bool> markRead{false};

    std::int32_t Port() const {
        // An unset port fails as an open failure before any connection is tried.
        if (!port) BOOST_THROW_EXCEPTION(HTTP::OpenFailure());
        return *port;
    }

    // Exchange has no copy or move, so this relies on guaranteed copy elision, both here and in
    // each caller's initialisation. A discarded result would close the connection at once.
    [[nodiscard]] Exchange Open(const HTTP::Timeout& timeout) {
        net.Open(Port(), ssl, timeout);
        return Exchange(net);
    }

    void Authorize(const MonitoredEntry::User& user) {
        net.SetCredentials(ToAnsi(user.GetID()), Password(user));
    }

    // One command: its reply, read whole.
    void Command(Cmd& command, XML::Parser& reply, const HTTP::Timeout& timeout) {
        // Commands set no credentials. The connection closes once the reply is read, or on any
        // throw from Send or RecvXml.
        const Exchange exchange = Open(timeout);
        exchange->Send(HTTP::Net::POST, "", command.Handle());
        exchange->RecvXml(reply);
    }

    HTTP::Query DocumentQuery(const char* kvd, const MonitoredEntry::User& user,
                              const std::u16string& documentId) {
        HTTP::Query query;
        // The fields shared by the document requests: KVD as the caller gives it, DC for the
        // document and UN for the user.
        query.Add("KVD", kvd).Add("DC", ToAnsi(documentId)).Add("UN", ToAnsi(user.GetID()));
        return query;
    }

    HTTP::Query DownloadQuery(const MonitoredEntry::User& user, const std::u16string& documentId,
                              const std::u16string& uid, const char* idr) {
        HTTP::Query query = DocumentQuery("1", user, documentId);
        // markRead is read when the query is built, so a change made through another copy takes
        // effect on the next request.
        query.Add("QRD", markRead ? "1" : "0");
        if (idr) query.Add("IDR", idr);
        query.Add("UID", ToAnsi(uid));
        return query;
    }
};

namespace {

const char* PhaseField(std::int32_t phase) {
    // Phase 7 sends "1" and phase 8 sends "2". Any other phase gives null, and DownloadQuery then
    // leaves IDR out.
    return phase == 7 ? "1" : phase == 8 ? "2" : nullptr;
}

}  // namespace

Ombrel::Ombrel(const MFP& mfp) : pimpl_(std::make_shared<Pimpl>(mfp)) {}

void Ombrel::SetMarkRead(bool markRead) {
    pimpl_->markRead = markRead;
}

bool Ombrel::GetMarkRead() const {
    return pimpl_->markRead;
}

std::unique_ptr<MachineSettings> Ombrel::GetMachineSettings(const HTTP::Timeout& timeout) const {
    Cmd command;
    command << Tag("REQUEST") << BasicNode<std::string>("COMMAND", "GETMACHINESETTINGS") << ETag();
    XML::Parser reply;
    pimpl_->Command(command, reply, timeout);
    CheckResult(reply);
    auto settings = std::make_unique<MachineSettings>();
    // Reply codes 1 and 2 are stored as 0 and 1. Any other value throws, and GUESTLOGIN below
    // accepts only 0 or 1 in the same way.
    switch (Required(reply, "SECURITYPOLICY").GetDecimal()) {
        case 1: settings->SecurityPolicy = 0; break;
        case 2: settings->SecurityPolicy = 1; break;
        default: BOOST_THROW_EXCEPTION(InvalidResponse());
    }
    switch (Required(reply, "GUESTLOGIN").GetDecimal()) {
        case 0: settings->GuestLogin = false; break;
        case 1: settings->GuestLogin = true; break;
        default: BOOST_THROW_EXCEPTION(InvalidResponse());
    }
    settings->MachineName = Required(reply, "MACHINENAME").GetString();
    return settings;
}

std::unique_ptr<UserInfo> Ombrel::GetUserInfo(const MonitoredEntry::User& user,
                                              const HTTP::Timeout& timeout) const {
    Cmd command;
    command << Tag("REQUEST") << BasicNode<std::string>("COMMAND", "GETUSERINFO") << Tag("PARAM")
            << BasicNode<std::string>("USERNAME", user.GetID()) << ETag() << ETag();
    XML::Parser reply;
    pimpl_->Command(command, reply, timeout);
    CheckResult(reply);
    auto info = std::make_unique<UserInfo>();
    info->DisplayName = Required(reply, "DISPLAYNAME").GetString();
    return info;
}

std::unique_ptr<std::vector<User>> Ombrel::GetUserList(const HTTP::Timeout& timeout) const {
    Cmd command;
    command << Tag("REQUEST") << BasicNode<std::string>("COMMAND", "GETUSERLIST") << ETag();
    XML::Parser reply;
    pimpl_->Command(command, reply, timeout);
    CheckResult(reply);
    auto users = std::make_unique<std::vector<User>>();
    // A COUNT of zero returns an empty list without looking for USER. Any other count needs at
    // least one USER element.
    if (Required(reply, "COUNT").GetDecimal() == 0) return users;
    XML::Parser::Iterator element = reply.FindFirst("USER");
    if (element.IsEnd()) BOOST_THROW_EXCEPTION(InvalidResponse());
    // Numbers run from 1 in the order the elements are reached. Each element must hold both
    // DISPLAYNAME and USERNAME, or the whole list fails.
    for (std::int32_t number = 1; !element.IsEnd(); ++element, ++number) {
        const XML::Parser::Iterator display = XML::Find(element, {"DISPLAYNAME"});
        const XML::Parser::Iterator name = XML::Find(element, {"USERNAME"});
        if (display.IsEnd() || name.IsEnd()) BOOST_THROW_EXCEPTION(InvalidResponse());
        users->push_back(User{number, (*display).GetString(), (*name).GetString()});
    }
    return users;
}

bool Ombrel::Authenticate(const MonitoredEntry::User& user, const HTTP::Timeout& timeout) const {
    Cmd command;
    command << Tag("REQUEST") << BasicNode<std::string>("COMMAND", "AUTHENTICATE") << Tag("PARAM")
            << BasicNode<std::string>("USER_NAME", user.GetID()) << Encrypt()
            << BasicNode<std::string>("PASSWORD", Password(user)) << ETag() << ETag();
    XML::Parser reply;
    pimpl_->Command(command, reply, timeout);
    // Only RESULT is read, and CheckResult is skipped: any failure code gives false instead of an
    // exception. A missing RESULT still throws InvalidResponse.
    return Required(reply, "RESULT").GetString() == "SUCCESS";
}

std::u16string Ombrel::SubscribeToRSSFeed(std::int32_t listenPort, const MonitoredEntry::User& user,
                                          const HTTP::Timeout& timeout) const {
    Cmd command;
    command << Tag("REQUEST") << BasicNode<std::string>("COMMAND", "SUBSCRIBETOFEED") << Tag("PARAM")
            << BasicNode<std::string>("USERNAME", user.GetID()) << Encrypt()
            << BasicNode<std::string>("PASSWORD", Password(user))
            << BasicNode<std::int32_t>("LISTENPORT", listenPort) << ETag() << ETag();
    XML::Parser reply;
    pimpl_->Command(command, reply, timeout);
    CheckResult(reply);
    const std::string feedPath = Required(reply, "FEEDRSS").GetString();
    // The path goes into later request lines as it is.
    if (!IsFeedPath(feedPath)) BOOST_THROW_EXCEPTION(InvalidResponse());
    return FromAnsi(feedPath);
}

void Ombrel::UnsubscribeToRSSFeed(const MonitoredEntry::User& user, const HTTP::Timeout& timeout) const {
    Cmd command;
    command << Tag("REQUEST") << BasicNode<std::string>("COMMAND", "UNSUBSCRIBETOFEED") << Tag("PARAM")
            << BasicNode<std::string>("USERNAME", user.GetID()) << ETag() << ETag();
    XML::Parser reply;
    pimpl_->Command(command, reply, timeout);
    CheckResult(reply);
}

std::unique_ptr<RSS::RSSFeed> Ombrel::GetRSSFeed(const MonitoredEntry::User& user,
                                                 const std::u16string& feedPath,
                                                 const HTTP::Timeout& timeout) const {
    const std::string path = ToAnsi(feedPath);
    // The stored path is checked again because it reaches the request line here.
    if (!IsFeedPath(path)) BOOST_THROW_EXCEPTION(InvalidResponse());
    XML::Parser reply;
    {
        const Exchange exchange = pimpl_->Open(timeout);
        // Credentials go onto the shared Net after it opens and before the request is sent.
        pimpl_->Authorize(user);
        exchange->Send(HTTP::Net::GET, path, nullptr);
        exchange->RecvXml(reply);
    }
    // The exchange's block has already closed the connection, so the feed is parsed offline.
    return AnalyzeRSSFeed()(reply);
}

std::unique_ptr<std::vector<unsigned char>> Ombrel::GetImage(const MonitoredEntry::User& user,
                                                             const std::u16string& url,
                                                             const HTTP::Timeout& timeout) const {
    const std::string address = ToAnsi(url);
    // From the fourth "/" on: the part after "scheme://host/pcapp". The host the URL names is not
    // used, so the credentials only ever go to this machine.
    std::string path;
    std::size_t at = std::string::npos;
    for (int slash = 0; slash < 4; ++slash) {
        at = address.find('/', at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) break;
    }
    if (at != std::string::npos) path = address.substr(at);
    if (!IsSafePath(path)) BOOST_THROW_EXCEPTION(InvalidResponse());
    const Exchange exchange = pimpl_->Open(timeout);
    pimpl_->Authorize(user);
    exchange->Send(HTTP::Net::GET, path, nullptr);
    return exchange->Recv();
}

std::unique_ptr<MemoryImage> Ombrel::GetThumbnail(const MonitoredEntry::User& user,
                                                  const std::u16string& thumbnailUrl,
                                                  const HTTP::Timeout& timeout) const {
    static const std::u16string kMark = u"&DC=";
    // The document code is everything after the first "&DC=", taken as it is; a URL without that
    // mark throws before any connection is opened.
    const std::size_t at = thumbnailUrl.find(kMark);
    if (at == std::u16string::npos) BOOST_THROW_EXCEPTION(InvalidResponse());
    HTTP::Query query;
    query.Add("KVD", "6")
        .Add("DC", ToAnsi(thumbnailUrl.substr(at + kMark.size())))
        .Add("UN", ToAnsi(user.GetID()));
    std::unique_ptr<std::vector<unsigned char>> bytes;
    {
        const Exchange exchange = pimpl_->Open(timeout);
        exchange->Send(HTTP::Net::GET, "/tessel", query.Handle());
        // The block ends the exchange, so the connection is closed before the image object is
        // built.
        bytes = exchange->Recv();
    }
    return std::make_unique<MemoryImage>(std::move(*bytes));
}

bool Ombrel::DownloadImage(const MonitoredEntry::User& user, std::u16string& path,
                           const std::u16string& documentId, const std::u16string& uid, std::int32_t phase,
                           const HTTP::Timeout& timeout) const {
    HTTP::Query query = pimpl_->DownloadQuery(user, documentId, uid, PhaseField(phase));
    const Exchange exchange = pimpl_->Open(timeout);
    exchange->Send(HTTP::Net::GET, "/tessel", query.Handle());
    // The content type is read before the body. Kind 4 returns true with nothing saved. Any other
    // kind has its extension fixed onto the path, the body is saved there, and the caller's path
    // is updated to the name actually used.
    const int kind = exchange->GetContentType();
    if (kind == 4) return true;
    const std::filesystem::path fixed = FixExtension(std::filesystem::path(ToAnsi(path)), Extension(kind));
    exchange->RecvAndSaveFile(fixed.string());
    path = FromAnsi(fixed.string());
    return false;
}

bool Ombrel::RequestImage(const MonitoredEntry::User& user, const std::u16string& documentId,
                          const std::u16string& uid, std::int32_t phase) const {
    HTTP::Query query = pimpl_->DownloadQuery(user, documentId, uid, PhaseField(phase));
    // The time-out comes from Config here and not from the caller.
    Exchange exchange = pimpl_->Open(Config::Current(RequestKind::DownloadImage));
    exchange->Send(HTTP::Net::GET, "/tessel", query.Handle());
    // Kind 4 returns true, and the exchange closes the connection as it leaves.
    if (exchange->GetContentType() == 4) return true;
    // The document waits on the connection for SaveImage.
    exchange.Keep();
    return false;
}

void Ombrel::SaveImage(const std::u16string& path) const {
    // Saving reads the reply that RequestImage left open; the connection ends with it.
    const Exchange exchange(pimpl_->net);
    exchange->RecvAndSaveFile(ToAnsi(path));
}

std::u16string Ombrel::GetImageExtension() const {
    // Reads the content type from the shared Net, for instance from the reply RequestImage left
    // open. An unknown kind gives an empty string.
    return FromAnsi(Extension(pimpl_->net.GetContentType()));
}

void Ombrel::CancelDownloadImage(const MonitoredEntry::User& user, const std::u16string& documentId,
                                 const std::u16string& uid) const {
    // Sends "3" in the IDR field. No reply is read, and the connection closes when the exchange
    // leaves.
    HTTP::Query query = pimpl_->DownloadQuery(user, documentId, uid, "3");
    const Exchange exchange = pimpl_->Open(Config::Current(RequestKind::CancelDownloadImage));
    exchange->Send(HTTP::Net::GET, "/tessel", query.Handle());
}

void Ombrel::Print(const MonitoredEntry::User& user, const std::u16string& documentId,
                   const HTTP::Timeout& timeout) const {
    HTTP::Query query = pimpl_->DocumentQuery("2", user, documentId);
    // Print adds QRD to the document fields but sends neither UID nor IDR.
    query.Add("QRD", pimpl_->markRead ? "1" : "0");
    const Exchange exchange = pimpl_->Open(timeout);
    pimpl_->Authorize(user);
    exchange->Send(HTTP::Net::GET, "/tessel", query.Handle());
}

void Ombrel::Delete(const MonitoredEntry::User& user, const std::u16string& documentId,
                    const HTTP::Timeout& timeout) const {
    HTTP::Query query = pimpl_->DocumentQuery("5", user, documentId);
    const Exchange exchange = pimpl_->Open(timeout);
    pimpl_->Authorize(user);
    exchange->Send(HTTP::Net::GET, "/tessel", query.Handle());
}

void Ombrel::OpenWebPage(const MonitoredEntry::User& user, std::int32_t page) const {
    // Port() throws on an unset port before any address is built.
    const std::int32_t port = pimpl_->Port();
    const bool ssl = pimpl_->ssl;
    std::string authority = ToAnsi(pimpl_->host);
    if (!((port == 80 && !ssl) || (port == 443 && ssl))) authority += ":" + std::to_string(port);
    const std::string address = std::string(ssl ? "https" : "http") + "://" + authority + "/pcapp/tessel";
    HTTP::Query query;
    query.Add("KVD", std::to_string(page)).Add("UN", ToAnsi(user.GetID()));
    System::OpenURL(query, FromAnsi(address));
}

std::unique_ptr<MachineSettings> GetMachineSettings(const Ombrel& ombrel) {
    // Each wrapper takes its time-out from Config by request kind. SubscribeToRSSFeed also passes
    // the listen port currently held in Limits::PORT.
    return ombrel.GetMachineSettings(Config::Current(RequestKind::MachineSettings));
}

std::unique_ptr<UserInfo> GetUserInfo(const Ombrel& ombrel, const MonitoredEntry::User& user) {
    return ombrel.GetUserInfo(user, Config::Current(RequestKind::UserInfo));
}

std::unique_ptr<std::vector<User>> GetUserList(const Ombrel& ombrel) {
    return ombrel.GetUserList(Config::Current(RequestKind::UserList));
}

std::u16string SubscribeToRSSFeed(const Ombrel& ombrel, const MonitoredEntry::User& user) {
    return ombrel.SubscribeToRSSFeed(Limits::PORT.load(), user, Config::Current(RequestKind::Subscribe));
}

std::unique_ptr<RSS::RSSFeed> GetRSSFeed(const Ombrel& ombrel, const MonitoredEntry::User& user,
                                         const std::u16string& feedPath) {
    return ombrel.GetRSSFeed(user, feedPath, Config::Current(RequestKind::General));
}

std::unique_ptr<std::vector<unsigned char>> GetImage(const Ombrel& ombrel, const MonitoredEntry::User& user,
                                                     const std::u16string& url) {
    return ombrel.GetImage(user, url, Config::Current(RequestKind::GetImage));
}

std::unique_ptr<MemoryImage> GetThumbnail(const Ombrel& ombrel, const MonitoredEntry::User& user,
                                          const std::u16string& thumbnailUrl) {
    return ombrel.GetThumbnail(user, thumbnailUrl, Config::Current(RequestKind::Thumbnail));
}

}  // namespace OB
}  // namespace Tessel
