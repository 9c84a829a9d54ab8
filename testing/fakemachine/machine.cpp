/*
 * Implements the fake machine. An HTTP server, plus an HTTPS server when the options ask for one,
 * hands each captured request to State::Handle. Handle routes the request by method and path to
 * the command, query, feed or voice answer, then lets a queued Script for that route rewrite the
 * reply. All mutable data (users and their items, subscriptions, scripts, the request log and the
 * recorded cancels and prints) lives in one State behind a single mutex. That mutex is shared by
 * the servers' threads and the test-facing Machine methods. Every handled request is appended to
 * the log and wakes WaitLog.
 */
#include "fakemachine/machine.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include <expat.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "fakemachine/media.h"
#include "fakemachine/server.h"
#include "fakemachine/utilities.h"

namespace fakemachine {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// An item as served: its spec with defaults filled in by AddItem, plus the publication time that
// the feed's PUBDATE and LASTBUILDDATE use.
struct ItemState {
    ItemSpec spec;
    std::chrono::sys_seconds pub;
};

// A user with an optional subscription: listenPort is set by a subscription and cleared by
// UNSUBSCRIBETOFEED. feedPath, once assigned, is kept across later unsubscribe and resubscribe
// calls, so the same user always gets the same feed path.
struct UserState {
    UserSpec spec;
    std::optional<std::uint16_t> listenPort;
    std::string feedPath;
    std::vector<ItemState> items;
};

// The declaration ends with CRLF, like the RESPONSE and RSS documents built from it.
constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
constexpr const char* kXmlType = "text/xml; charset=UTF-8";
constexpr const char* kHtmlType = "text/html; charset=UTF-8";

// The only command names that get a route; any other COMMAND, or a body that does not parse, is
// answered 400 without consuming a script.
const char* const kCommands[] = {"GETMACHINESETTINGS", "GETUSERINFO",     "GETUSERLIST",
                                 "AUTHENTICATE",       "SUBSCRIBETOFEED", "UNSUBSCRIBETOFEED"};

// Used with quotes=true only for attribute values; element text keeps double quotes as they are.
// For example, a&"b" becomes a&amp;"b" in text and a&amp;&quot;b&quot; in an attribute.
std::string Escape(std::string_view text, bool quotes = false) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += quotes ? "&quot;" : "\""; break;
            default: out += c;
        }
    }
    return out;
}

// Only the text is escaped; the name goes in as given, so callers must pass a valid element name.
std::string Element(std::string_view name, std::string_view text) {
    std::string out = "<";
    out.append(name) += '>';
    out += Escape(text);
    out += "</";
    out.append(name) += '>';
    return out;
}

// Percent-encodes every byte outside letters, digits and -_.*, with spaces as '+'. For example, "a
// b/c" becomes "a+b%2Fc": '/' is 0x2F, so c>>4 gives '2' and c&15 gives 'F'.
std::string UrlEncode(std::string_view text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Returns nullopt for a '%' not followed by two hex digits, so one bad escape makes the whole
// query unusable.
std::optional<std::string> UrlDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            // For "%41" (size 3) at i=0, the check is 2 >= 3, which is false, so the escape is
            // accepted. A trailing "%4" fails.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return std::nullopt;
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits on '&', then on the first '='. A pair without '=' gets an empty value, and an empty pair
// such as the one in "a&&b" gives an empty name and value. For example, "KVD=1&UN=a%20b" yields
// [(KVD,1),(UN,a b)].
std::optional<Fields> ParseQuery(std::string_view query) {
    Fields fields;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        const auto name = UrlDecode(pair.substr(0, eq));
        const auto value = UrlDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        fields.emplace_back(*name, *value);
    }
    return fields;
}

// Returns the first field with this name; later duplicates are ignored.
std::optional<std::string> Field(const Fields& fields, std::string_view name) {
    for (const auto& [n, v] : fields)
        if (n == name) return v;
    return std::nullopt;
}

// Formats the instant in UTC with fixed English day and month names, independent of the locale.
// For example, the epoch gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string Rfc822(std::chrono::sys_seconds instant) {
    const std::time_t t = std::chrono::system_clock::to_time_t(instant);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// A command body read with expat: the root must be REQUEST with a COMMAND child; PARAM's children
// are the parameters, in order.
struct CommandBody {
    std::string command;
    Fields params;
};

// Shared with the expat callbacks through the user-data pointer. path is the stack of open element
// names, and text collects character data since the last start or end tag.
struct ExpatState {
    std::vector<std::string> path;
    std::string text;
    std::string root;
    std::optional<std::string> command;
    Fields params;
    bool bad = false;
};

// Parses the whole body in one final XML_Parse call. For example,
// <REQUEST><COMMAND>AUTHENTICATE</COMMAND><PARAM><USER_NAME>a</USER_NAME></PARAM></REQUEST> yields
// command AUTHENTICATE with params [(USER_NAME,a)].
std::optional<CommandBody> ParseCommand(std::string_view body) {
    ExpatState state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return std::nullopt;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto* s = static_cast<ExpatState*>(data);
            // The first element opened is the root; whether it is REQUEST is checked only after
            // parsing.
            if (s->path.empty()) s->root = name;
            s->path.emplace_back(name);
            // Text is cleared at every tag, so an element keeps only the character data after its
            // last child.
            s->text.clear();
            // Nesting deeper than 16 elements rejects the body, although parsing runs to the end.
            if (s->path.size() > 16) s->bad = true;
        },
        [](void* data, const XML_Char*) {
            auto* s = static_cast<ExpatState*>(data);
            // A second COMMAND replaces the first; PARAM children are kept in document order, with
            // duplicates.
            if (s->path.size() == 2 && s->path[1] == "COMMAND") s->command = s->text;
            if (s->path.size() == 3 && s->path[1] == "PARAM") s->params.emplace_back(s->path[2], s->text);
            s->path.pop_back();
            s->text.clear();
        });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int size) {
        static_cast<ExpatState*>(data)->text.append(text, static_cast<std::size_t>(size));
    });
    const bool ok = XML_Parse(parser, body.data(), static_cast<int>(body.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    // A malformed document, an excessive depth, a wrong root or a missing COMMAND all give
    // nullopt, which Handle answers with 400.
    if (!ok || state.bad || state.root != "REQUEST" || !state.command) return std::nullopt;
    return CommandBody{*state.command, std::move(state.params)};
}

// One answer before it becomes a wire reply.
struct Answer {
    // Defaults to 200 with no content type, so an Answer filled in directly only needs a body and
    // a type.
    std::string status = "HTTP/1.0 200 OK";
    std::string contentType;
    std::string body;
    bool challenge = false;  // a WWW-Authenticate header
};

// Without text, the page shows the status line after "HTTP/1.0 " (9 characters). For example,
// "HTTP/1.0 404 Not Found" gives "404 Not Found".
Answer Status(std::string status, std::string text = {}) {
    Answer a;
    a.status = std::move(status);
    a.contentType = kHtmlType;
    a.body = "<html><body>" + Escape(text.empty() ? a.status.substr(9) : text) + "</body></html>\n";
    return a;
}

Answer XmlAnswer(const std::string& inner) {
    Answer a;
    a.contentType = kXmlType;
    a.body = std::string(kDeclaration) + "<RESPONSE>" + inner + "</RESPONSE>\r\n";
    return a;
}

// RESULT comes first; rest is appended unescaped, so it must already be well-formed XML.
Answer Result(const std::string& result, const std::string& rest = {}) {
    return XmlAnswer(Element("RESULT", result) + rest);
}

}  // namespace

// Everything the request handler and the Machine methods share. Every field except options, http,
// https and the two ports is read or written only while holding lock.
struct Machine::State {
    MachineOptions options;
    mutable std::mutex lock;
    mutable std::condition_variable logged;
    std::string machineName = "Ombrel Fake";
    // The values reported by GETMACHINESETTINGS, set through SetSecurityPolicy and SetGuestLogin.
    int policy = 1;
    int guest = 0;
    std::vector<UserState> users;
    // Counters for new feed paths and generated item GUIDs; they only grow, even after users or
    // items are removed.
    int nextFeed = 1;
    int nextItem = 1;
    // Queued scripts per route name, consumed front first, one per routed request.
    std::map<std::string, std::deque<Script>> scripts;
    std::vector<LogEntry> log;
    std::vector<Recorded> cancels, prints;
    std::unique_ptr<Server> http, https;
    // Read by the servers' threads, which may still answer while the destructor resets the servers.
    std::uint16_t httpPort = 0, httpsPort = 0;

    // The returned pointer points into users, so it is valid only until the next add or remove,
    // and only while the lock is held.
    UserState* FindUser(std::string_view id) {
        for (auto& user : users)
            if (user.spec.id == id) return &user;
        return nullptr;
    }

    Reply Handle(const Captured& request, bool tls);
    Answer Command(const CommandBody& command, const Captured& request, LogEntry& entry);
    Answer Query(const Fields& fields, const Captured& request);
    Answer Feed(UserState& user, const std::string& base);
    bool Authorised(const Captured& request, const UserState& user) const;
    const std::string& Subscribe(UserState& user, std::uint16_t port);
};

// Requires a Basic Authorization header whose decoded ID and password equal the user's exactly; a
// missing or undecodable header fails.
bool Machine::State::Authorised(const Captured& request, const UserState& user) const {
    const auto header = request.Header("Authorization");
    if (!header) return false;
    const auto credentials = DecodeBasic(*header);
    return credentials && credentials->first == user.spec.id && credentials->second == user.spec.password;
}

// Runs with the lock held, and only for the six known commands. Settings and user list need no
// user, GETUSERINFO and UNSUBSCRIBETOFEED need only an existing user, and AUTHENTICATE and
// SUBSCRIBETOFEED also need the right password.
Answer Machine::State::Command(const CommandBody& command, const Captured& request, LogEntry& entry) {
    const Fields& p = command.params;
    std::optional<std::string> password;
    // The PASSWORD is unscrambled with a key derived from the request's Date header. With no Date,
    // or one that does not parse, password stays empty and the password check below fails. An
    // exception from the unscrambling reaches Handle's catch.
    if (const auto scrambled = Field(p, "PASSWORD")) {
        const auto date = request.Header("Date");
        const auto instant = date ? ParseHttpDate(*date) : std::nullopt;
        if (instant) password = Unscramble(*scrambled, KeyText(*instant));
        entry.password = password;
    }
    const std::string& name = command.command;
    if (name == "GETMACHINESETTINGS")
        return Result("SUCCESS", Element("MACHINENAME", machineName) +
                                     Element("SECURITYPOLICY", std::to_string(policy)) +
                                     Element("GUESTLOGIN", std::to_string(guest)));
    if (name == "GETUSERLIST") {
        std::string list = Element("COUNT", std::to_string(users.size()));
        for (const auto& user : users)
            list += "<USER>" + Element("USERNAME", user.spec.id) +
                    Element("DISPLAYNAME", user.spec.displayName) + "</USER>";
        return Result("SUCCESS", list);
    }
    // Only AUTHENTICATE names the user USER_NAME; the other user commands use USERNAME. A missing
    // name is a 400, not a FAIL result.
    const auto id = Field(p, name == "AUTHENTICATE" ? "USER_NAME" : "USERNAME");
    if (!id) return Status("HTTP/1.0 400 Bad Request");
    UserState* user = FindUser(*id);
    if (!user) return Result("FAIL_NO_SUCH_USER");
    if (name == "GETUSERINFO") return Result("SUCCESS", Element("DISPLAYNAME", user->spec.displayName));
    if (name == "UNSUBSCRIBETOFEED") {
        // Unsubscribing keeps feedPath, so a later subscription returns the same path.
        if (!user->listenPort) return Result("FAIL_NO_FEED_REGISTERED");
        user->listenPort.reset();
        return Result("SUCCESS");
    }
    if (!password || *password != user->spec.password) return Result("FAIL_AUTHENTICATE");
    if (name == "AUTHENTICATE") return Result("SUCCESS");
    // SUBSCRIBETOFEED
    const auto portText = Field(p, "LISTENPORT");
    // At most five digits, so stoul cannot overflow. "abc" or "" gives 400, while "0" or "99999"
    // passes this check and is refused below as unreachable.
    if (!portText || portText->empty() || portText->size() > 5 ||
        portText->find_first_not_of("0123456789") != std::string::npos)
        return Status("HTTP/1.0 400 Bad Request");
    const unsigned long port = std::stoul(*portText);
    if (port == 0 || port > 65535) return Result("FAIL_LISTENPORT_UNREACHABLE");
    return Result("SUCCESS", Element("FEEDRSS", Subscribe(*user, static_cast<std::uint16_t>(port))));
}

// Shared by SUBSCRIBETOFEED and Machine::Subscribe. For example, the first user ever subscribed
// gets "/feed/1.xml", and nextFeed becomes 2. Handle serves the feed at "/pcapp" plus this path.
const std::string& Machine::State::Subscribe(UserState& user, std::uint16_t port) {
    user.listenPort = port;
    if (user.feedPath.empty()) user.feedPath = "/feed/" + std::to_string(nextFeed++) + ".xml";
    return user.feedPath;
}

// Builds the RSS document with the items in the order they were added; base is the scheme, address
// and port the request came in on.
Answer Machine::State::Feed(UserState& user, const std::string& base) {
    std::string feed = std::string(kDeclaration) + "<RSS version=\"2.0\"><CHANNEL>" +
                       Element("TITLE", machineName + " - " + user.spec.displayName) +
                       Element("LINK", base + "/pcapp/tessel?KVD=3&UN=" + UrlEncode(user.spec.id));
    // The build date is the current second, or the latest item's publication time if that lies in
    // the future.
    auto built = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (const auto& item : user.items)
        built = std::max(built, item.pub);
    feed += Element("LASTBUILDDATE", Rfc822(built));
    // Each item gets a description, a CATEGORY with escaped attributes, an ENCLOSURE for voice
    // items pointing at the VOICE route, and its GUID and PUBDATE.
    for (const auto& item : user.items) {
        const ItemSpec& s = item.spec;
        std::string description;
        if (s.thumbnailLink) {
            // The reader keeps attribute texts raw, so the link's "&" stays unescaped inside.
            const std::string link =
                base + "/pcapp/tessel?KVD=6&UN=" + UrlEncode(user.spec.id) + "&DC=" + s.guid;
            description = "<A href=\"" + link + "\"><IMG src=\"" + link + "\"/></A>";
        } else {
            description = "<TABLE><TBODY>";
            for (const auto& line : s.details)
                description += "<TR>" + Element("TD", line) + "</TR>";
            description += "</TBODY></TABLE>";
        }
        // A detail table counts as details only with view="1" (and a CATEGORY of type "1").
        feed += "<ITEM>" + Element("TITLE", s.title) +
                (s.thumbnailLink ? Element("DESCRIPTION", description)
                                 : "<DESCRIPTION view=\"1\">" + Escape(description) + "</DESCRIPTION>");
        feed += "<CATEGORY id=\"" + Escape(s.categoryId, true) + "\" type=\"" + Escape(s.categoryType, true) +
                "\" notice=\"" + Escape(s.categoryNotice, true) + "\">" + Escape(s.category) + "</CATEGORY>";
        if (s.voice)
            feed += "<ENCLOSURE url=\"" + base + "/pcapp/voice/" + UrlEncode(s.guid) + ".wav\" length=\"" +
                    std::to_string(s.voiceBytes.size()) + "\" type=\"audio/wav\"/>";
        feed += Element("GUID", s.guid) + Element("PUBDATE", Rfc822(item.pub)) + "</ITEM>";
    }
    feed += "</CHANNEL></RSS>\r\n";
    Answer a;
    a.contentType = kXmlType;
    a.body = std::move(feed);
    return a;
}

// Runs with the lock held. KVD 3 and 4 answer with the machine name and UN without looking
// anything up. The others need an existing user and an item whose GUID equals DC, otherwise 404.
// KVD 2 and 5 also need Basic credentials.
Answer Machine::State::Query(const Fields& fields, const Captured& request) {
    const std::string kvd = Field(fields, "KVD").value_or("");
    const std::string un = Field(fields, "UN").value_or("");
    if (kvd == "3" || kvd == "4") return Status("HTTP/1.0 200 OK", machineName + ": " + un);
    UserState* user = FindUser(un);
    if (!user) return Status("HTTP/1.0 404 Not Found");
    const bool withCredentials = kvd == "2" || kvd == "5";
    if (withCredentials && !Authorised(request, *user)) {
        Answer a = Status("HTTP/1.0 401 Unauthorized");
        a.challenge = true;
        return a;
    }
    const std::string dc = Field(fields, "DC").value_or("");
    auto item = user->items.begin();
    while (item != user->items.end() && item->spec.guid != dc)
        ++item;
    if (item == user->items.end()) return Status("HTTP/1.0 404 Not Found");
    const auto idr = Field(fields, "IDR");
    // A cancel (IDR=3) is recorded even while the document is not ready. For example, preparing=2
    // answers the first two requests as not ready and the third with the document; neverReady
    // never delivers it.
    if (kvd == "1") {
        if (idr == "3") {
            cancels.push_back({un, dc, Field(fields, "UID").value_or("")});
            return Status("HTTP/1.0 200 OK", "Cancelled");
        }
        if (item->spec.neverReady || item->spec.preparing > 0) {
            if (!item->spec.neverReady) --item->spec.preparing;
            // IDR=1 asks for a polite 200 "Not ready"; any other IDR gets 403.
            if (idr == "1") return Status("HTTP/1.0 200 OK", "Not ready");
            return Status("HTTP/1.0 403 Forbidden");
        }
        Answer a;
        a.contentType = item->spec.documentType;
        a.body = item->spec.document;
        return a;
    }
    if (kvd == "2") {
        // A print is recorded without a UID, and the item stays in the feed.
        prints.push_back({un, dc, {}});
        return Status("HTTP/1.0 200 OK", "Printing");
    }
    if (kvd == "5") {
        if (!user->spec.mayDelete) return Status("HTTP/1.0 403 Forbidden");
        // Deletion removes the item from the feed, so later requests for the same DC get 404.
        user->items.erase(item);
        return Status("HTTP/1.0 200 OK", "Deleted");
    }
    if (kvd == "6") {
        Answer a;
        a.contentType = "image/jpeg";
        a.body = item->spec.thumbnailBytes;
        return a;
    }
    return Status("HTTP/1.0 400 Bad Request");
}

// Called on the servers' threads. Routing and answering happen under one lock, and the script is
// applied to the answer after the lock is released. The entry is logged under a second, shorter
// lock.
Reply Machine::State::Handle(const Captured& request, bool tls) {
    LogEntry entry;
    entry.method = request.method;
    entry.target = request.target;
    entry.headers = request.headers;
    entry.body = request.body;
    // The port is read without the lock; the constructor stores it before installing the handler.
    const std::uint16_t port = tls ? httpsPort : httpPort;
    const std::string base =
        std::string(tls ? "https" : "http") + "://" + options.address + ":" + std::to_string(port);
    entry.at = std::chrono::steady_clock::now();

    Answer answer;
    std::optional<Script> script;
    {
        std::lock_guard guard(lock);
        const std::string& target = request.target;
        const std::size_t question = target.find('?');
        const std::string path = target.substr(0, question);
        const std::string query = question == std::string::npos ? std::string() : target.substr(question + 1);
        std::optional<CommandBody> command;
        std::optional<Fields> fields;
        UserState* feedUser = nullptr;
        UserState* voiceUser = nullptr;
        ItemState* voiceItem = nullptr;
        // A request the server could not read completely, or one with no method, gets 400 and no
        // route, so no script is consumed and it is still logged.
        if (!request.complete || request.method.empty()) {
            answer = Status("HTTP/1.0 400 Bad Request");
        } else if (request.method == "POST" && path == "/pcapp") {
            command = ParseCommand(request.body);
            if (command) {
                entry.command = command->command;
                entry.params = command->params;
                for (const char* known : kCommands)
                    if (command->command == known) entry.route = known;
            }
            if (entry.route.empty()) answer = Status("HTTP/1.0 400 Bad Request");
        } else if (request.method == "GET" && path == "/pcapp/tessel") {
            fields = ParseQuery(query);
            const std::string kvd = fields ? Field(*fields, "KVD").value_or("") : "";
            if (fields) entry.params = *fields;
            // The KVD must be a single digit from 1 to 6 to get a route. Query's own 400 for an
            // unhandled KVD is therefore reached only when a route exists.
            if (kvd.size() == 1 && kvd[0] >= '1' && kvd[0] <= '6')
                entry.route = "KVD=" + kvd;
            else
                answer = Status("HTTP/1.0 400 Bad Request");
        } else if (request.method == "GET") {
            // Every user is scanned, so if paths collide the last match wins. The item pointer
            // stays valid because the lock is held until the answer is built.
            for (auto& user : users) {
                if (!user.feedPath.empty() && path == "/pcapp" + user.feedPath) feedUser = &user;
                for (auto& item : user.items)
                    if (item.spec.voice && path == "/pcapp/voice/" + UrlEncode(item.spec.guid) + ".wav") {
                        voiceUser = &user;
                        voiceItem = &item;
                    }
            }
            if (feedUser)
                entry.route = "FEED";
            else if (voiceUser)
                entry.route = "VOICE";
            else
                answer = Status("HTTP/1.0 404 Not Found");
        } else {
            answer = Status("HTTP/1.0 404 Not Found");
        }

        // A script is taken for every routed request, even when the answer itself is an error, 401
        // or 500.
        if (!entry.route.empty()) {
            auto found = scripts.find(entry.route);
            if (found != scripts.end() && !found->second.empty()) {
                script = std::move(found->second.front());
                found->second.pop_front();
            }
            try {
                if (command) {
                    answer = Command(*command, request, entry);
                } else if (fields) {
                    answer = Query(*fields, request);
                } else {
                    // Exactly one of feedUser and voiceUser is set here, because a route other
                    // than a command or KVD exists only when one of them matched.
                    UserState& owner = feedUser ? *feedUser : *voiceUser;
                    if (!Authorised(request, owner)) {
                        answer = Status("HTTP/1.0 401 Unauthorized");
                        answer.challenge = true;
                    } else if (feedUser) {
                        answer = Feed(*feedUser, base);
                    } else {
                        answer.contentType = "audio/wav";
                        answer.body = voiceItem->spec.voiceBytes;
                    }
                }
            } catch (const std::exception&) {
                // Unscrambling without key values: a fault of the fake's set-up, not of the client.
                answer = Status("HTTP/1.0 500 Internal Server Error");
            }
        }
    }

    Reply reply;
    bool withLength = true;
    // Script fields are applied in this order, so body wins over result, cutAfter wins over
    // stallAfter, and reset wins over closeWithoutReply. result replaces only the body and keeps
    // the content type.
    if (script) {
        if (script->result) answer.body = Result(*script->result).body;
        if (script->statusLine) answer.status = *script->statusLine;
        if (script->contentType) answer.contentType = *script->contentType;
        if (script->body) answer.body = *script->body;
        withLength = !script->noContentLength;
        reply.delay = script->delay;
        if (script->stallAfter) {
            reply.misbehaviour = Misbehaviour::StallAfterBodyBytes;
            reply.closeAfter = *script->stallAfter;
        }
        if (script->cutAfter) {
            reply.misbehaviour = Misbehaviour::CloseAfterBodyBytes;
            reply.closeAfter = *script->cutAfter;
        }
        if (script->closeWithoutReply) reply.misbehaviour = Misbehaviour::CloseWithoutReply;
        if (script->reset) reply.misbehaviour = Misbehaviour::Reset;
        reply.dripBytes = script->dripBytes;
        reply.dripInterval = script->dripInterval;
        reply.dripForever = script->dripForever;
        if (script->raw) reply.raw = *script->raw;
    }
    reply.statusLine = answer.status;
    // An empty content type, as set by a script's "", leaves the header out.
    if (!answer.contentType.empty()) reply.headers.emplace_back("Content-Type", answer.contentType);
    if (answer.challenge) reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"Ombrel\"");
    // Content-Length follows the final body, including a script's replacement.
    if (withLength) reply.headers.emplace_back("Content-Length", std::to_string(answer.body.size()));
    reply.body = std::move(answer.body);
    // For replies that send no status line, the log records an empty status.
    const bool unanswered = reply.misbehaviour == Misbehaviour::CloseWithoutReply ||
                            reply.misbehaviour == Misbehaviour::Reset || !reply.raw.empty();
    entry.status = unanswered ? std::string() : answer.status;
    {
        std::lock_guard guard(lock);
        log.push_back(std::move(entry));
    }
    // Notifies after the lock is released; WaitLog rechecks the log size under the lock.
    logged.notify_all();
    return reply;
}

// Each handler captures a raw State pointer; the destructor ends the servers before state_ is
// released. A requested port of 0 is resolved by Server::Port before the handler is installed.
Machine::Machine(MachineOptions options) : state_(std::make_shared<State>()) {
    State* st = state_.get();
    st->options = options;
    Options http;
    http.address = options.address;
    http.port = options.httpPort;
    http.holdLimit = options.holdLimit;
    st->http = std::make_unique<Server>(http);
    st->httpPort = st->http->Port();
    st->http->SetHandler([st](const Captured& request) { return st->Handle(request, false); });
    if (options.https) {
        Options https;
        https.tls = true;
        https.address = options.address;
        https.certificate = options.certificate;
        https.port = options.httpsPort;
        https.holdLimit = options.holdLimit;
        st->https = std::make_unique<Server>(https);
        st->httpsPort = st->https->Port();
        st->https->SetHandler([st](const Captured& request) { return st->Handle(request, true); });
    }
}

Machine::~Machine() {
    // The servers' threads call into the state: they stop first.
    state_->https.reset();
    state_->http.reset();
}

std::string Machine::Address() const {
    return state_->options.address;
}

std::uint16_t Machine::HttpPort() const noexcept {
    // The HTTP server exists from construction until destruction, so this always has a server to
    // ask.
    return state_->http->Port();
}

std::uint16_t Machine::HttpsPort() const noexcept {
    return state_->https ? state_->https->Port() : 0;
}

std::string Machine::CaFile() const {
    return TestPki::Get().CaFile();
}

void Machine::SetCertificate(Certificate which) {
    // Without HTTPS in the options, there is no server whose certificate could change.
    if (!state_->https) throw std::logic_error("SetCertificate: no HTTPS port");
    state_->https->SetCertificate(which);
}

void Machine::SetMachineName(std::string name) {
    std::lock_guard guard(state_->lock);
    state_->machineName = std::move(name);
}

void Machine::SetSecurityPolicy(int policy) {
    std::lock_guard guard(state_->lock);
    state_->policy = policy;
}

void Machine::SetGuestLogin(int value) {
    std::lock_guard guard(state_->lock);
    state_->guest = value;
}

// A user with an existing ID gets the new spec but keeps its items, feed path and subscription.
void Machine::AddUser(UserSpec user) {
    std::lock_guard guard(state_->lock);
    if (UserState* existing = state_->FindUser(user.id)) {
        existing->spec = std::move(user);
        return;
    }
    state_->users.push_back({std::move(user), std::nullopt, {}, {}});
}

void Machine::RemoveUser(const std::string& id) {
    std::lock_guard guard(state_->lock);
    // Removing an unknown ID does nothing; removing a user drops its items and subscription with
    // it.
    std::erase_if(state_->users, [&](const UserState& user) { return user.spec.id == id; });
}

// Fills in defaults before storing the item. Generated GUIDs count from 1000001, for example
// "1000001" for the first, and the counter advances only when the caller gave no GUID. GUIDs are
// not checked for duplicates.
std::string Machine::AddItem(const std::string& userId, ItemSpec item) {
    std::optional<std::uint16_t> signal;
    std::string guid;
    {
        std::lock_guard guard(state_->lock);
        UserState* user = state_->FindUser(userId);
        if (!user) throw std::invalid_argument("AddItem: no such user");
        if (item.guid.empty()) item.guid = std::to_string(1000000 + state_->nextItem++);
        if (item.thumbnailBytes.empty()) item.thumbnailBytes = DefaultThumbnailJpeg();
        if (item.voice && item.voiceBytes.empty()) item.voiceBytes = DefaultVoiceWav();
        if (item.document.empty()) item.document = DefaultDocumentPdf(item.title);
        if (!item.thumbnailLink && item.details.empty()) item.details = {item.title};
        const auto pub =
            item.pubDate.value_or(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
        guid = item.guid;
        user->items.push_back({std::move(item), pub});
        // The port is copied under the lock and signalled after it is released, so the datagram is
        // sent without holding the lock.
        if (state_->options.signalOnAdd) signal = user->listenPort;
    }
    if (signal) Signal(*signal, state_->options.address);
    return guid;
}

bool Machine::HasItem(const std::string& userId, const std::string& guid) const {
    std::lock_guard guard(state_->lock);
    const UserState* user = state_->FindUser(userId);
    if (!user) return false;
    for (const auto& item : user->items)
        if (item.spec.guid == guid) return true;
    return false;
}

std::vector<std::string> Machine::UserIds() const {
    std::lock_guard guard(state_->lock);
    std::vector<std::string> ids;
    for (const auto& user : state_->users)
        ids.push_back(user.spec.id);
    return ids;
}

std::string Machine::Subscribe(const std::string& userId, std::uint16_t listenPort) {
    std::lock_guard guard(state_->lock);
    UserState* user = state_->FindUser(userId);
    if (!user) throw std::invalid_argument("Subscribe: no such user");
    return state_->Subscribe(*user, listenPort);
}

std::optional<std::pair<std::uint16_t, std::string>> Machine::Subscription(const std::string& userId) const {
    std::lock_guard guard(state_->lock);
    const UserState* user = state_->FindUser(userId);
    if (!user || !user->listenPort) return std::nullopt;
    return std::make_pair(*user->listenPort, user->feedPath);
}

void Machine::SetNeverRead(bool on) {
    // The servers check the reply of their own before they read; the handler makes every other.
    Reply reply;
    // Off installs a default Reply, so the servers answer through the handler again.
    if (on) reply.misbehaviour = Misbehaviour::NeverRead;
    for (Server* server : {state_->http.get(), state_->https.get()})
        if (server) server->SetReply(reply);
}

std::size_t Machine::Connections() const {
    std::size_t count = 0;
    for (const Server* server : {state_->http.get(), state_->https.get()})
        if (server) count += server->ConnectionCount();
    return count;
}

// Appends times copies after any scripts already queued for the route; a times of zero or less
// queues nothing. Route names are not checked, so a misspelt route never fires.
void Machine::SetScript(const std::string& route, Script script, int times) {
    std::lock_guard guard(state_->lock);
    for (int i = 0; i < times; ++i)
        state_->scripts[route].push_back(script);
}

void Machine::ClearScripts() {
    std::lock_guard guard(state_->lock);
    state_->scripts.clear();
}

std::vector<LogEntry> Machine::Log() const {
    std::lock_guard guard(state_->lock);
    return state_->log;
}

// Counts the log as it is now, so after ClearLog the count starts again from zero. Returns false
// if the limit passes first.
bool Machine::WaitLog(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    return state_->logged.wait_for(guard, limit, [&] { return state_->log.size() >= count; });
}

void Machine::ClearLog() {
    std::lock_guard guard(state_->lock);
    state_->log.clear();
}

std::vector<Recorded> Machine::Cancels() const {
    std::lock_guard guard(state_->lock);
    return state_->cancels;
}

std::vector<Recorded> Machine::Prints() const {
    std::lock_guard guard(state_->lock);
    return state_->prints;
}

void Machine::Signal(std::uint16_t port, const std::string& from) {
    namespace asio = boost::asio;
    using Udp = asio::ip::udp;
    const asio::ip::address_v4 sender = asio::ip::make_address_v4(from);
    if (!sender.is_loopback()) throw std::invalid_argument("Signal: not a loopback address: " + from);
    asio::io_context ioc;
    Udp::socket socket(ioc, Udp::endpoint(sender, 0));
    const char byte = 1;
    socket.send_to(asio::buffer(&byte, 1), Udp::endpoint(asio::ip::address_v4::loopback(), port));
}

}  // namespace fakemachine
