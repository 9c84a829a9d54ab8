/*
 * Runs HTTP exchanges with one host over a platform internet session. Open creates the session and
 * its connection with time-outs, Request sends headers and a body drawn piece by piece from a
 * CZebCmd, and Read, SaveToFile or ReadXml take the reply, while Get and Post run the whole
 * sequence and close. Each public call clears the last error, runs a step that turns exceptions
 * into a recorded failure, and reports whether the last error is still zero. During a request a
 * watchdog thread polls progress under lock_, closes the session when a phase runs too long, and
 * drives the progress dialog; Cancel and Close share lock_ and wake_ with it.
 */
#include "zebnet/ZebNet.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "debuglog/LibraryLog.h"
#include "httpxml/Errors.h"
#include "httpxml/LogSites.h"
#include "platform/error_codes.h"
#include "sessiondlg/SessionDlg.h"
#include "zebcmd/ContentKinds.h"
#include "zebcmd/ZebCmd.h"
#include "zebnet/RequestTime.h"

namespace obxxpars {
namespace {

namespace inet = platform::inet;
namespace error = platform::error;
using debuglog::Decimal;

debuglog::LibraryLog& Log() {
    return debuglog::Library();
}

// A network failure carries the platform code together with its message.
[[noreturn]] void ThrowNetwork(std::uint32_t code) {
    throw NetworkError(code, error::Message(code));
}

void Check(inet::Code code) {
    if (code != error::kSuccess) ThrowNetwork(code);
}

// A document that could not build or give its body: the request fails with its last error, which
// the document has logged already.
struct DocumentFailed {
    // Caught ahead of the catch-all, so only RecordFailure runs and no LogFailure entry is added.
    std::uint32_t code;
};

// A whole decimal number with an optional sign, 0 or more: its value, saturated beyond int64.
std::optional<std::int64_t> NonNegativeDecimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        const int digit = text[i] - '0';
        // Once another digit would pass INT64_MAX the value sticks there: "99999999999999999999"
        // gives INT64_MAX.
        value = value > (std::numeric_limits<std::int64_t>::max() - digit) / 10
                    ? std::numeric_limits<std::int64_t>::max()
                    : value * 10 + digit;
    }
    // "-0" is accepted as 0; any other negative number and any non-digit give no value.
    if (negative && value != 0) return std::nullopt;
    return value;
}

// Opening a file to write: with O_CREAT a missing name can only be a missing folder, and a folder
// is refused like a file without access.
[[noreturn]] void ThrowOpenForWrite(int e, const std::string& path) {
    std::uint32_t code = error::FromErrno(e);
    if (e == ENOENT) code = error::kPathNotFound;
    if (e == EISDIR) code = error::kAccessDenied;
    throw FileError(code, "Cannot create the file " + path + ": " + std::strerror(e));
}

// Closes the descriptor when the save step leaves, including through an exception.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // An interrupted write is retried, and a partial one continues with the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            throw FileError(error::FromErrno(e), std::string("Cannot write the file: ") + std::strerror(e));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

CZebNet::CZebNet(std::string host, const CodecApi& codec) : host_(std::move(host)), codec_(codec) {
    Log().OpenCheck();
}

CZebNet::~CZebNet() {
    Close();
}

// The settings return to their defaults as well; the host and codec given at construction stay.
void CZebNet::Reset() noexcept {
    Close();
    settings_ = Settings{};
    status_ = kind_ = length_ = 0;
    replyLength_ = 0;
    ClearLastError();
}

void CZebNet::SetUserAgent(const char* agent) {
    // A null or empty agent restores the default one.
    settings_.agent = agent && *agent ? agent : Settings{}.agent;
}

void CZebNet::SetCredentials(const char* user, const char* password) {
    settings_.user = user ? user : "";
    settings_.password = password ? password : "";
}

void CZebNet::SetTimeouts(std::int32_t connectMs, std::int32_t retries, std::int32_t sendMs,
                          std::int32_t receiveMs) noexcept {
    // Zero or negative times take their defaults; negative retries become 0.
    settings_.connectMs = connectMs > 0 ? connectMs : kDefaultConnectMs;
    settings_.retries = retries > 0 ? retries : 0;
    settings_.sendMs = sendMs > 0 ? sendMs : kDefaultSendMs;
    settings_.receiveMs = receiveMs > 0 ? receiveMs : kDefaultReceiveMs;
}

void CZebNet::SetAccessType(std::int32_t type) noexcept {
    // Other values leave the access type unchanged; 1 selects a direct connection and 0 the
    // preconfigured one.
    if (type == 0 || type == 1) settings_.accessType = type;
}

void CZebNet::SetProgressDialog(std::int32_t delayMs, const char* title, const char* message,
                                const char* caption) {
    // A zero delay keeps the dialog from ever being shown, since the watchdog requires a positive
    // delay.
    settings_.dialogDelayMs = delayMs > 0 ? delayMs : 0;
    settings_.dialog = {title ? title : "", message ? message : "", caption ? caption : ""};
}

void CZebNet::RecordCurrent(debuglog::Site site) noexcept {
    // Called only from catch blocks here: the current exception's failure is both recorded and
    // logged at `site`.
    const Failure failure = CurrentFailure();
    RecordFailure(failure.lastError);
    LogFailure(site, failure);
}

// Open.

bool CZebNet::Open(std::int32_t port) noexcept {
    ClearLastError();
    // Any earlier session is closed first, so each Open starts a fresh one.
    Close();
    OpenStep(port);
    return LastError() == 0;
}

void CZebNet::OpenStep(std::int32_t port) {
    if (Log().Enabled()) {
        // The log's time stamps restart with each session.
        Log().ResetStampBase();
        Log().Header("");
        Log().Message("OpenSession (Server=" + host_ + " port=" + Decimal(static_cast<std::uint16_t>(port)) +
                      ")\r\n");
    }
    try {
        // The range is checked before any session exists, so a bad port fails without opening
        // anything.
        if (port < 0 || port > 65535) throw std::invalid_argument("The port is outside 0 to 65535.");
        auto session = std::make_unique<inet::Session>(settings_.agent, settings_.accessType == 1
                                                                            ? inet::AccessType::Direct
                                                                            : inet::AccessType::Preconfig);
        Check(session->SetOption(inet::Option::ConnectedState, 1));
        Check(session->SetOption(inet::Option::ConnectTimeout, settings_.connectMs));
        Check(session->SetOption(inet::Option::ConnectRetries, settings_.retries));
        // The layer's own send and receive time-outs are kLayerMarginMs above the watchdog's
        // limits, which use the bare settings.
        Check(session->SetOption(inet::Option::SendTimeout, settings_.sendMs + kLayerMarginMs));
        Check(session->SetOption(inet::Option::DataSendTimeout, settings_.sendMs + kLayerMarginMs));
        Check(session->SetOption(inet::Option::ReceiveTimeout, settings_.receiveMs + kLayerMarginMs));
        Check(session->SetOption(inet::Option::DataReceiveTimeout, settings_.receiveMs + kLayerMarginMs));
        Check(session->SetOption(inet::Option::ExchangeTimeout, ExchangeLimitMs(settings_.sendMs, settings_.receiveMs)));
        // The connection refers to the session, so it is built before the session is published and
        // is reset before the session in Close.
        connection_.emplace(*session, host_, static_cast<std::uint16_t>(port));
        // session_ is set under lock_ because Cancel, Progress and the watchdog read it from other
        // threads.
        std::lock_guard lock(lock_);
        session_ = std::move(session);
    } catch (...) {
        RecordCurrent(sites::kOpen);
        // Close drops a connection that was already built; the local session frees itself when it
        // leaves scope.
        Close();
    }
}

// Request.

bool CZebNet::Request(std::int32_t isGet, const char* path, CZebCmd* document) noexcept {
    ClearLastError();
    RequestStep(isGet, path, document);
    return LastError() == 0;
}

void CZebNet::RequestStep(std::int32_t isGet, const char* pathText, CZebCmd* document) {
    // Reply facts are cleared so a failed request shows no status, kind or lengths from an earlier
    // one.
    status_ = kind_ = length_ = 0;
    replyLength_ = 0;
    CZebCmd* bodyOwner = nullptr;
    try {
        // The previous request is dropped before anything can fail, so reads after a failed
        // request find no handle.
        request_.reset();
        if (!session_ || !connection_) ThrowNetwork(error::kInternetIncorrectHandleState);
        // A null or empty path requests "/".
        std::string path = pathText && *pathText ? pathText : "/";
        if (!inet::IsValidHost(host_) || !inet::IsValidPath(path)) ThrowNetwork(error::kInternetInvalidUrl);

        // One instant for the Date header and for the key text that scrambles marked texts.
        const zebnet::Instant now = zebnet::RequestInstant();
        const std::string date = zebnet::HttpDate(now);
        // The key text is set before the body is built, because writing the XML scrambles marked
        // texts with it.
        if (document) document->SetKeyText(zebnet::KeyText(now));

        const bool get = isGet == 1;
        const bool post = isGet == 0;
        std::int32_t kind = kKindNone;
        // A GET always names URL-encoded content, whose form goes into the query; a POST names the
        // document's own body kind.
        if (document) kind = get ? kKindUrlEncoded : document->BodyKind();
        if (get && document) {
            const std::string query = document->UrlEncodedForm();
            // Example: fields a=1 and b=2 turn "/cmd" into "/cmd?a=1&b=2".
            if (!query.empty()) path += "?" + query;
        }
        std::vector<char> buffer;
        std::int64_t total = 0;
        if (post && document) {
            // From here on the document holds a built body, which the last line frees whatever
            // happens.
            bodyOwner = document;
            if (!document->BuildBody()) throw DocumentFailed{document->LastError()};
            total = document->BodySize();
            // The buffer holds at most kMaxPiece bytes; an empty body still gets a kEmptyPiece
            // buffer.
            buffer.resize(total == 0 ? kEmptyPiece
                                     : static_cast<std::size_t>(std::min<std::int64_t>(total, kMaxPiece)));
        }

        const char* verb = get ? "GET" : "POST";
        auto request = std::make_unique<inet::Request>(
            *connection_, verb, path, settings_.secure ? inet::kFlagSecure : settings_.sessionFlags);
        Log().Message(settings_.secure ? "OpenRequest (HTTPS)\r\n" : "OpenRequest (HTTP)\r\n");

        std::vector<std::pair<std::string, std::string>> headers = {
            {"Accept", "application/*, text/*, image/*"},
            {"User-Agent", settings_.agent},
            {"Date", date},
        };
        if (!settings_.user.empty()) {
            std::string credentials;
            // A credential that cannot be encoded still sends the header, with nothing after
            // "Basic ".
            try {
                credentials =
                    RunByteEncoder(codec_, codec_.base64Encode, settings_.user + ":" + settings_.password,
                                   sites::kRequest, "ZebBase64Encode");
            } catch (const CodecError&) {
                credentials.clear();
            }
            headers.emplace_back("Authorization", "Basic " + credentials);
        }
        // Only a POST states what it carries; without a document its kind stays kKindNone.
        if (post) headers.emplace_back("Content-Type", std::string(MimeOfKind(kind)));
        for (const auto& [name, value] : headers)
            Check(request->AddHeader(name, value));
        // The request is published only after every header is added, so a failed header leaves no
        // request to read from.
        request_ = std::move(request);

        // The watchdog starts before anything is sent, so time-outs and the dialog cover both
        // sending and waiting for the reply.
        StartWatchdog();

        if (Log().Enabled()) {
            // The logged head lists the sent headers but hides the credentials and the host
            // address.
            std::string shown = std::string(verb) + " " + path + " HTTP/1.0\r\n";
            for (const auto& [name, value] : headers)
                shown +=
                    name + ": " + (name == "Authorization" ? std::string("Basic ********") : value) + "\r\n";
            shown += "Host: ***.***.***.***\r\n";
            if (post && total > 0) shown += "Content-Length: " + Decimal(total) + "\r\n";
            shown += "Cache-Control: no-cache\r\n\r\n";
            Log().Message("SendRequest\r\n");
            Log().Raw(shown);
        }

        if (post && document) {
            // The total is declared up front, so the loop below must deliver exactly that many
            // bytes.
            Check(request_->Begin(static_cast<std::uint64_t>(total)));
            std::int64_t sent = 0;
            while (sent < total) {
                std::size_t got = 0;
                // Each piece is at most the buffer size and never runs past the declared total.
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::int64_t>(total - sent, buffer.size()));
                if (!document->ReadBody(buffer.data(), want, got))
                    throw DocumentFailed{document->LastError()};
                // A body that ends before its declared size fails the request as end of file
                // instead of being sent short.
                if (got == 0) throw DocumentFailed{error::kHandleEof};
                Check(request_->Write(buffer.data(), got));
                sent += static_cast<std::int64_t>(got);
                if (!Log().Enabled()) continue;
                // Bodies of kEmptyPiece bytes or more are logged as counts; smaller ones are
                // logged as content, masked by LogFormOf at the piece's offset in the body.
                if (total >= static_cast<std::int64_t>(kEmptyPiece))
                    Log().Message(Decimal(static_cast<std::int64_t>(got)) + "(" + Decimal(sent) + "/" +
                                  Decimal(total) + ") bytes Sent\r\n");
                else
                    Log().Raw(document->LogFormOf(sent - static_cast<std::int64_t>(got),
                                                  std::string_view(buffer.data(), got)));
            }
            Check(request_->End());
        } else {
            Check(request_->Send());
        }

        if (Log().Enabled()) {
            Log().Raw("", 1);
            Log().Message("ReceiveResponse\r\n");
            Log().HeaderDump(request_->RawHead());
        }
        status_ = request_->StatusCode();
        // replyLength_ sizes the read pieces and chooses how reads are logged; length_ is the
        // Content-Length header as callers see it.
        replyLength_ = request_->ContentLength().value_or(0);
        // A header that is not a whole non-negative number leaves 0, and so does one above
        // INT32_MAX.
        if (const auto length = request_->Header("Content-Length")) {
            if (const auto value = NonNegativeDecimal(*length))
                length_ = *value <= std::numeric_limits<std::int32_t>::max()
                              ? static_cast<std::int32_t>(*value)
                              : 0;
        }
        // The reply's kind comes from its own Content-Type alone.
        if (const auto type = request_->Header("Content-Type")) {
            // Example: "text/xml; charset=utf-8" gives "text/xml"; a value starting with ";" keeps
            // its whole text.
            std::string_view mime = std::string_view(*type).substr(0, type->find(';'));
            if (mime.empty()) mime = *type;
            kind_ = KindOfMime(mime);
        }
    } catch (const DocumentFailed& failed) {
        RecordFailure(failed.code);
    } catch (...) {
        RecordCurrent(sites::kRequest);
    }
    // The body is freed on success and failure alike, so no document body outlives the request.
    if (bodyOwner) bodyOwner->FreeBody();
}

// Reading the reply.

inet::Code CZebNet::ReadPiece(char* out, std::size_t size, std::size_t& got) {
    got = 0;
    // Without a request there is nothing to read; callers turn this code into a failure through
    // Check.
    if (!request_) return error::kInternetIncorrectHandleState;
    const inet::Code code = request_->Read(out, size, got);
    if (got > 0 && Log().Enabled()) {
        // Replies of kEmptyPiece bytes or more log progress counts; shorter ones log their bytes.
        if (replyLength_ >= kEmptyPiece) {
            const inet::Progress& progress = session_->GetProgress();
            Log().Message(Decimal(static_cast<std::int64_t>(got)) + "(" + Decimal(progress.Received()) + "/" +
                          Decimal(progress.ToReceive()) + ") bytes Received\r\n");
        } else {
            Log().Raw(std::string_view(out, got));
        }
    }
    return code;
}

std::size_t CZebNet::PieceSize() const noexcept {
    // An unknown reply length reads in kEmptyPiece pieces, a known one in pieces of its size
    // capped at kMaxPiece.
    if (replyLength_ == 0) return kEmptyPiece;
    return static_cast<std::size_t>(std::min<std::uint64_t>(replyLength_, kMaxPiece));
}

bool CZebNet::Read(void* buffer, std::int32_t size, std::int32_t* got) noexcept {
    ClearLastError();
    if (got) *got = 0;
    // A negative size, or a positive one without a buffer or count, fails before anything is read.
    if (size < 0 || (size > 0 && (!buffer || !got))) {
        SetLastError(kBadArguments);
        return false;
    }
    // A request for zero bytes succeeds with a count of 0.
    if (size == 0) return true;
    std::size_t count = 0;
    try {
        Check(ReadPiece(static_cast<char*>(buffer), static_cast<std::size_t>(size), count));
    } catch (...) {
        RecordCurrent(sites::kRead);
    }
    *got = static_cast<std::int32_t>(count);
    return LastError() == 0;
}

bool CZebNet::SaveToFile(const char* path) noexcept {
    ClearLastError();
    SaveStep(path, false);
    return LastError() == 0;
}

void CZebNet::SaveStep(const char* path, bool append) {
    try {
        if (!request_) ThrowNetwork(error::kInternetIncorrectHandleState);
        if (!path || !*path) throw std::invalid_argument("No file to save the reply to.");
        // Append adds to an existing file, otherwise the file is cut to zero; a new file gets
        // owner-only read and write access.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
        const FileDescriptor file(::open(path, flags, 0600));
        if (file.get() < 0) ThrowOpenForWrite(errno, path);
        // Reads go on until a zero-byte piece, each piece written before its code is checked.
        std::vector<char> buffer(PieceSize());
        std::uint64_t total = 0;
        while (true) {
            std::size_t got = 0;
            const inet::Code code = ReadPiece(buffer.data(), buffer.size(), got);
            // What arrived before a failure stays in the file.
            WriteAll(file.get(), buffer.data(), got);
            total += got;
            Check(code);
            if (got == 0) break;
        }
        // A reply with no bytes at all counts as a reset connection, though the file was still
        // created or truncated.
        if (total == 0) RecordFailure(error::kInternetConnectionReset);
    } catch (...) {
        RecordCurrent(sites::kSaveToFile);
    }
}

bool CZebNet::ReadXml(CZebCmd& document) noexcept {
    ClearLastError();
    ReadXmlStep(document);
    return LastError() == 0;
}

void CZebNet::ReadXmlStep(CZebCmd& document) {
    try {
        if (!request_) ThrowNetwork(error::kInternetIncorrectHandleState);
        std::string reply;
        std::vector<char> buffer(PieceSize());
        while (true) {
            std::size_t got = 0;
            Check(ReadPiece(buffer.data(), buffer.size(), got));
            if (got == 0) break;
            // The check runs before appending, so the reply never grows beyond kMaxXmlReply.
            if (reply.size() + got > kMaxXmlReply)
                throw NetworkError(kOutOfMemory, "The XML reply is larger than 16 MiB.");
            reply.append(buffer.data(), got);
        }
        // An empty reply fails as a reset connection and leaves the document untouched.
        if (reply.empty()) {
            RecordFailure(error::kInternetConnectionReset);
            return;
        }
        // Reset empties the tree before parsing but keeps the document's user value and table.
        document.Reset();
        // A parse failure passes the document's own last error on to this object.
        if (!document.Parse(reply.data(), static_cast<std::int32_t>(reply.size())))
            RecordFailure(document.LastError());
    } catch (...) {
        RecordCurrent(sites::kReadXml);
    }
}

// Complete exchanges.

bool CZebNet::Get(std::int32_t port, const char* path, CZebCmd* query, const char* file,
                  bool append) noexcept {
    ClearLastError();
    Close();
    // Each step runs only when the ones before it succeeded, and the Close below runs in every
    // case.
    OpenStep(port);
    if (LastError() == 0) {
        RequestStep(1, path, query);
        if (LastError() == 0) {
            // Neither redirects nor error pages reach the file.
            if (status_ == 200)
                SaveStep(file, append);
            else
                RecordFailure(error::kHttpInvalidServerResponse);
        }
    }
    Close();
    return LastError() == 0;
}

bool CZebNet::Post(std::int32_t port, const char* path, CZebCmd* document) noexcept {
    ClearLastError();
    Close();
    OpenStep(port);
    if (LastError() == 0) {
        RequestStep(0, path, document);
        if (LastError() == 0) {
            // A status other than 200 fails without reading; with 200 and no document the reply is
            // left unread.
            if (status_ != 200)
                RecordFailure(error::kHttpInvalidServerResponse);
            else if (document)
                ReadXmlStep(*document);
        }
    }
    Close();
    return LastError() == 0;
}

// Close, the watchdog and the cancel.

void CZebNet::Close() noexcept {
    // Request and connection go first, because both refer to the session dropped next.
    request_.reset();
    connection_.reset();
    std::shared_ptr<sessiondlg::ProgressState> progress;
    {
        std::lock_guard lock(lock_);
        // Dropping the session under lock_ is what the watchdog's wait predicate and Cancel test
        // for.
        if (session_) {
            session_.reset();
            Log().Message("CloseSession (error=" + Decimal(LastError()) + ")\r\n");
        }
        // Taking the state out under the lock stops Progress() from handing it out.
        progress = std::move(progress_);
    }
    wake_.notify_all();
    // The wake ends the watchdog's wait at once, and the join waits for its final steps before the
    // dialog state is detached and ended.
    if (watchdog_.joinable()) watchdog_.join();
    if (progress) {
        progress->Detach();
        progress->End();
    }
}

bool CZebNet::Cancel() noexcept {
    std::lock_guard lock(lock_);
    // False when there is no session, or when a time-out or an earlier cancel already closed it.
    if (!session_ || session_->ClosedReason() != 0) return false;
    // The cancel is recorded as the last error before the session is closed.
    RecordFailure(error::kInternetOperationCancelled);
    session_->Close(error::kInternetOperationCancelled);
    Log().Message("SessionCancelled\r\n");
    return true;
}

std::shared_ptr<sessiondlg::ProgressState> CZebNet::Progress() const {
    std::lock_guard lock(lock_);
    return progress_;
}

void CZebNet::StartWatchdog() {
    if (watchdog_.joinable()) {
        // A watchdog that is still running keeps watching with its existing dialog state.
        if (watching_.load()) return;
        // Ended by a time-out or a cancel; the session it watched is closed.
        watchdog_.join();
    }
    const Limits limits{settings_.connectMs, settings_.retries, settings_.sendMs, settings_.receiveMs,
                        settings_.dialogDelayMs};
    auto progress =
        std::make_shared<sessiondlg::ProgressState>(settings_.dialog, [this] { return Cancel(); });
    std::shared_ptr<sessiondlg::ProgressState> previous;
    {
        std::lock_guard lock(lock_);
        previous = std::exchange(progress_, progress);
    }
    // The replaced state is detached so it no longer drives the dialog.
    if (previous) previous->Detach();
    // The flag is raised before the thread exists, so a quick second call sees it running, and it
    // is lowered again if the thread cannot start.
    watching_.store(true);
    try {
        watchdog_ = std::thread(&CZebNet::Watch, this, limits, std::move(progress));
    } catch (...) {
        watching_.store(false);
        throw;
    }
}

void CZebNet::Watch(Limits limits, std::shared_ptr<sessiondlg::ProgressState> state) {
    using namespace std::chrono_literals;
    // The dialog delay counts from the start of watching.
    const std::int64_t start = inet::Progress::Now();
    bool deadlinePassed = false;
    bool shown = false;
    while (true) {
        bool due = false;
        {
            std::lock_guard lock(lock_);
            // The loop ends when the session is gone, was closed already, or is closed now for a
            // time-out.
            if (CheckLocked(limits)) break;
            const inet::Progress& p = session_->GetProgress();
            state->SetPercent(sessiondlg::ProgressPercent(
                {p.Sending(), p.ToSend(), p.Sent(), p.ToReceive(), p.Received()}));
            // The dialog is asked for at most once, after the delay, and only when a delay was
            // set.
            if (limits.dialogDelay > 0 && !deadlinePassed &&
                inet::Progress::Now() - start >= limits.dialogDelay)
                due = deadlinePassed = true;
        }
        // Queued, never waited for: the GUI thread may itself be busy with this very exchange.
        if (due && sessiondlg::GuiAvailable()) {
            sessiondlg::QueueShow(state);
            shown = true;
        }
        std::unique_lock lock(lock_);
        // Sleeps up to 100 ms between polls and wakes early once Close drops the session.
        wake_.wait_for(lock, 100ms, [this] { return !session_; });
    }
    // The flag is cleared last, so StartWatchdog sees the thread as finished only after the dialog
    // has been dealt with.
    state->End();
    if (shown) sessiondlg::QueueClose(state);
    watching_.store(false);
}

bool CZebNet::CheckLocked(const Limits& limits) {
    if (!session_ || session_->ClosedReason() != error::kSuccess) return true;
    const inet::Progress::Mark mark = session_->GetProgress().Last();
    // The limit follows the current phase: connecting allows every attempt its connect time,
    // sending gets the send time, and anything else gets the receive time. Example: connect 5000
    // with 2 retries allows 15000.
    std::int64_t limit = limits.receive;
    if (mark.status == inet::kStatusConnectingToServer)
        limit = (limits.retries + 1) * limits.connect;
    else if (mark.status == inet::kStatusSendingRequest)
        limit = limits.send;
    // Only the time since the last progress mark counts, so an exchange that keeps making progress
    // is not cut off.
    if (inet::Progress::Now() - mark.tick <= limit) return false;
    // The time-out is recorded and the session closed under the same lock, which makes the blocked
    // call fail.
    RecordFailure(error::kInternetTimeout);
    session_->Close(error::kInternetTimeout);
    Log().Message("SessionTimeout\r\n");
    return true;
}

}  // namespace obxxpars
