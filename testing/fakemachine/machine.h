#pragma once

// A loopback fake of a machine's device service: the six commands at POST /pcapp, the users' feeds,
// documents, thumbnails, voice files, print and delete at GET /pcapp/tessel, and the UDP event
// signal. Tests use it in-process; the program `fakemachine` wraps it for demos. It binds 127.0.0.1
// (or another loopback address of its options) and sends datagrams to 127.0.0.1 only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakemachine/pki.h"

namespace fakemachine {

struct MachineOptions {
    // Where it listens and whence it signals: a loopback address, so that tests can have several
    // machines. The HTTPS certificates name 127.0.0.1 only.
    std::string address = "127.0.0.1";
    std::uint16_t httpPort = 0;  // 0 picks a free port
    bool https = false;          // also serve HTTPS (test PKI, see TestPki)
    std::uint16_t httpsPort = 0;
    Certificate certificate = Certificate::CaSigned;  // what the HTTPS port presents
    bool signalOnAdd = false;                         // AddItem signals a subscribed user's listen port
    std::chrono::milliseconds holdLimit{20000};       // longest life of a connection (stalls end there)
};

struct UserSpec {
    std::string id;
    std::string displayName;
    std::string password;
    bool mayDelete = true;
};

struct ItemSpec {
    std::string guid;  // the document id; empty: the fake numbers it
    std::string title = "Received document";
    std::string category = "Fax";
    std::string categoryId = "1", categoryType = "fax", categoryNotice = "1";
    // A thumbnail link as the description; otherwise `details` as table cells (one line each),
    // marked view="1": a program shows them as details when categoryType is "1".
    bool thumbnailLink = true;
    std::vector<std::string> details;
    std::optional<std::chrono::sys_seconds> pubDate;  // default: when it is added
    bool voice = false;
    std::string voiceBytes;      // default: a generated tone
    std::string thumbnailBytes;  // default: a generated JPEG
    std::string document;        // default: a generated PDF
    std::string documentType = "application/pdf";
    int preparing = 0;        // follow-ups answered "not ready" / 403 before the document comes
    bool neverReady = false;  // the document never comes
};

// What to do to the next requests of one route. Routes: a command name ("GETMACHINESETTINGS",
// "GETUSERINFO", "GETUSERLIST", "AUTHENTICATE", "SUBSCRIBETOFEED", "UNSUBSCRIBETOFEED"), "KVD=1"
// to "KVD=6", "FEED" and "VOICE".
struct Script {
    std::optional<std::string> result;       // the RESULT text (commands), other elements left out
    std::optional<std::string> statusLine;   // e.g. "HTTP/1.0 500 Internal Server Error"
    std::optional<std::string> contentType;  // "" leaves the header out
    std::optional<std::string> body;         // replaces the body
    std::chrono::milliseconds delay{0};      // before anything is answered
    std::optional<std::size_t> stallAfter;   // body bytes sent before the reply stalls
    std::optional<std::size_t> cutAfter;     // body bytes sent before the connection closes
    // The body goes out dripBytes at a time, each piece after a pause of dripInterval.
    std::size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval{0};
    // With a drip: it never ends (blanks follow the body), whatever MachineOptions::holdLimit says.
    bool dripForever = false;
    std::optional<std::string> raw;  // these bytes alone are the reply (garbage...), then the end
    bool noContentLength = false;
    bool closeWithoutReply = false;
    bool reset = false;  // the connection is reset instead of answered
};

// One request as the service understood it.
struct LogEntry {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;
    std::string route;                                        // as for scripts; empty for an unknown target
    std::string command;                                      // COMMAND of a POST
    std::vector<std::pair<std::string, std::string>> params;  // PARAM children, or the query fields
    std::optional<std::string> password;                      // the unscrambled PASSWORD
    std::string status;  // the status line answered; empty for a close, a reset or raw bytes
    std::chrono::steady_clock::time_point at;  // when the request had been read
};

// A cancel (KVD=1, IDR=3) or a print as the fake recorded it.
struct Recorded {
    std::string user, document, uid;
};

class Machine {
public:
    explicit Machine(MachineOptions options = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The loopback address it listens on and signals from (MachineOptions::address).
    std::string Address() const;
    std::uint16_t HttpPort() const noexcept;
    std::uint16_t HttpsPort() const noexcept;  // 0 without HTTPS
    std::string CaFile() const;                // the test CA (made on first use)
    // What the HTTPS port presents to the connections accepted from now on.
    void SetCertificate(Certificate which);

    void SetMachineName(std::string name);
    void SetSecurityPolicy(int policy);  // the machine's value: 1 or 2
    void SetGuestLogin(int value);       // 0 or 1
    void AddUser(UserSpec user);         // replaces a user of the same ID
    void RemoveUser(const std::string& id);
    // Adds an item to the end of the user's feed and returns its GUID; signals the user's listen
    // port (from the machine's address) when subscribed and MachineOptions::signalOnAdd is set.
    std::string AddItem(const std::string& userId, ItemSpec item);
    bool HasItem(const std::string& userId, const std::string& guid) const;
    std::vector<std::string> UserIds() const;
    // Subscribes the user as SUBSCRIBETOFEED would, and returns the feed path.
    std::string Subscribe(const std::string& userId, std::uint16_t listenPort);
    // The subscription made with SUBSCRIBETOFEED: listen port and feed path.
    std::optional<std::pair<std::uint16_t, std::string>> Subscription(const std::string& userId) const;

    // On: connections accepted from now on (HTTP and HTTPS) are never read nor answered, and each
    // is held for MachineOptions::holdLimit; off: they are served again.
    void SetNeverRead(bool on);
    // Connections accepted so far, on both ports.
    std::size_t Connections() const;

    // Applies `script` to the next `times` requests of `route`.
    void SetScript(const std::string& route, Script script, int times = 1);
    void ClearScripts();

    std::vector<LogEntry> Log() const;
    // Waits at most `limit` until at least `count` requests are logged.
    bool WaitLog(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    void ClearLog();
    std::vector<Recorded> Cancels() const;
    std::vector<Recorded> Prints() const;

    // Sends a 1-byte datagram from 127.0.0.1 (or `from`, a loopback address) to 127.0.0.1:port.
    static void Signal(std::uint16_t port, const std::string& from = "127.0.0.1");

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace fakemachine
