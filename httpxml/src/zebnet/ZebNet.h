#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "httpxml/CodecApi.h"
#include "httpxml/Handle.h"
#include "platform/inet/inet.h"
#include "sessiondlg/Progress.h"

namespace obxxpars {

class CZebCmd;

// An HTTP/1.0 client of one host: a session and a connection between Open and Close, one request
// at a time, and a watchdog thread per session that ends an exchange that stops making progress.
// One thread at a time uses a client; Cancel may come from any thread.
class CZebNet : public ZebHandle {
public:
    static constexpr std::uint32_t kDefaultSessionFlags = 0x84000000;  // reload, no cache write
    static constexpr std::int64_t kDefaultConnectMs = 10000;
    static constexpr std::int64_t kDefaultSendMs = 60000;
    static constexpr std::int64_t kDefaultReceiveMs = 60000;
    // Pieces of bodies sent and of replies read.
    static constexpr std::size_t kMaxPiece = 524288;
    static constexpr std::size_t kEmptyPiece = 65536;
    // An XML reply is collected in memory up to this size.
    static constexpr std::size_t kMaxXmlReply = 16u << 20;
    // The request layer's own limit on each socket read and write is this much above the times
    // set: the watchdog, which logs the time-out, normally ends a silent exchange first.
    static constexpr std::int64_t kLayerMarginMs = 1000;
    // The whole exchange after the connect: its send time and its receive time together, plus the
    // request layer's allowance for what travelled (a second per 16 KiB), so that a peer that
    // trickles cannot hold it longer, while a slow but steady large reply still arrives.
    static constexpr std::int64_t ExchangeLimitMs(std::int64_t sendMs, std::int64_t receiveMs) {
        return sendMs + receiveMs;
    }

    struct Settings {
        std::string agent = "ZEBClient";
        std::string user, password;
        bool secure = false;
        std::uint32_t sessionFlags = kDefaultSessionFlags;
        std::int32_t accessType = 0;
        std::int64_t connectMs = kDefaultConnectMs;
        std::int64_t retries = 0;
        std::int64_t sendMs = kDefaultSendMs;
        std::int64_t receiveMs = kDefaultReceiveMs;
        std::int64_t dialogDelayMs = 0;  // 0: no dialog
        sessiondlg::DialogTexts dialog;
    };

    CZebNet(std::string host, const CodecApi& codec);
    // Closes the session first.
    ~CZebNet() override;

    const std::string& Host() const noexcept { return host_; }
    const Settings& Current() const noexcept { return settings_; }

    // Close, then every setting and reply field back to its default.
    void Reset() noexcept;
    void SetUserAgent(const char* agent);
    void SetCredentials(const char* user, const char* password);
    // Zero or negative times take their defaults, negative retries count as 0.
    void SetTimeouts(std::int32_t connectMs, std::int32_t retries, std::int32_t sendMs,
                     std::int32_t receiveMs) noexcept;
    // Only 0 and 1 are taken.
    void SetAccessType(std::int32_t type) noexcept;
    void SetSecure(bool secure) noexcept { settings_.secure = secure; }
    // A delay of 0 or less shows no dialog.
    void SetProgressDialog(std::int32_t delayMs, const char* title, const char* message, const char* caption);

    // Working operations: each clears the last error first and returns true when it is still 0.
    bool Open(std::int32_t port) noexcept;
    // `document` may be null. isGet 1 is a GET (form fields as the query); 0 a POST of the
    // document's body; anything else a POST without body.
    bool Request(std::int32_t isGet, const char* path, CZebCmd* document) noexcept;
    bool Read(void* buffer, std::int32_t size, std::int32_t* got) noexcept;
    bool ReadXml(CZebCmd& document) noexcept;
    bool SaveToFile(const char* path) noexcept;
    bool Get(std::int32_t port, const char* path, CZebCmd* query, const char* file, bool append) noexcept;
    bool Post(std::int32_t port, const char* path, CZebCmd* document) noexcept;
    void Close() noexcept;

    // The last reply.
    std::int32_t Status() const noexcept { return status_; }
    std::int32_t ContentKind() const noexcept { return kind_; }
    std::int32_t ContentLength() const noexcept { return length_; }

    // What the progress dialog's cancel does, from any thread: closes an open session with 12017.
    // False when no session was open.
    bool Cancel() noexcept;
    // The progress state of the current session's watchdog; null before the first request.
    std::shared_ptr<sessiondlg::ProgressState> Progress() const;

private:
    struct Limits {
        std::int64_t connect, retries, send, receive, dialogDelay;
    };

    void OpenStep(std::int32_t port);
    void RequestStep(std::int32_t isGet, const char* path, CZebCmd* document);
    void SaveStep(const char* path, bool append);
    void ReadXmlStep(CZebCmd& document);
    // The next piece of the reply, logged; `got` counts what arrived, also when it fails.
    platform::inet::Code ReadPiece(char* out, std::size_t size, std::size_t& got);
    std::size_t PieceSize() const noexcept;
    // Inside a catch block: records the failure and writes it to the log.
    void RecordCurrent(debuglog::Site site) noexcept;

    void StartWatchdog();
    void Watch(Limits limits, std::shared_ptr<sessiondlg::ProgressState> state);
    // Under lock_: true when the exchange has ended (no session, a closed one, or a time-out now).
    bool CheckLocked(const Limits& limits);

    const std::string host_;
    const CodecApi& codec_;
    Settings settings_;

    // lock_ guards session_ against the watchdog and the dialog; the client's thread alone
    // replaces it, and uses it, the connection and the request without the lock.
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::unique_ptr<platform::inet::Session> session_;
    std::optional<platform::inet::Connection> connection_;
    std::unique_ptr<platform::inet::Request> request_;
    std::thread watchdog_;
    std::atomic<bool> watching_{false};
    std::shared_ptr<sessiondlg::ProgressState> progress_;  // guarded by lock_

    std::int32_t status_ = 0;
    std::int32_t kind_ = 0;
    std::int32_t length_ = 0;
    std::uint64_t replyLength_ = 0;  // the framing length, 0 when the reply has none
};

}  // namespace obxxpars
