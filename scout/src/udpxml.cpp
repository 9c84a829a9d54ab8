/*
 * Runs the device search as XML over UDP through a loaded XML library, reaching each library
 * operation through Entry with a number. The constructor loads the library and fills table_
 * through GetHTTPXML. DoGetServers checks the settings, opens a receiving and a broadcasting
 * socket, has BuildRequest write the GETSERVERS request, broadcasts it and drains the replies,
 * keeping each that ParseReply accepts and whose IPv4 address is new. Interrupt may arrive from
 * another thread; interruptLock_ guards interrupted_ and receiving_, which points at the receiver
 * only while it can be interrupted.
 */
#include "udpxml.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "scouterrors.h"
#include "scoutlog.h"
#include "text.h"

namespace scout {
namespace {

// The destroy function is taken at construction, so the handle can be set later and is destroyed
// on every exit from DoGetServers, but never when null. Copies are deleted so it is destroyed
// once.
struct Document {
    explicit Document(obxxpars::ZebXmlDestroyFn destroy) : destroy(destroy) {}
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document() {
        if (handle) destroy(handle);
    }
    obxxpars::ZebXmlDestroyFn destroy;
    void* handle = nullptr;
};

}  // namespace

// The null entry ends the list of element names handed to the library when a document is created.
const char* const CUDPXmlCom::kElementNames[] = {
    "SERVERRESPONSE", "COM",    "DETAILS",       "IP4ADRS", "IP6ADRS",  "HTTP", "HTTPS", "HWNAME",
    "NETBIOS",        "ROMREV", "SERVERREQUEST", "PARAM",   "RESPTYPE", "PORT", nullptr,
};

// Each failure logs, then throws ResourceError with the platform's last error; once the library is
// loaded, it is also unloaded first.
CUDPXmlCom::CUDPXmlCom() {
    if (!library_.Load(obxxpars::kLibraryName, obxxpars::kOrdinals)) {
        const std::uint32_t code = platform::GetLastError();
        Log().ProcessError(site::kLoadLibrary, obxxpars::kLibraryName);
        throw ResourceError(
            code, std::string(obxxpars::kLibraryName) + " cannot be loaded: " + library_.LoadError());
    }
    const auto getHttpXml = library_.Function<obxxpars::GetHTTPXMLFn>("GetHTTPXML");
    if (!getHttpXml) {
        const std::uint32_t code = platform::GetLastError();
        Log().ProcessError(site::kFindEntry, "GetHTTPXML");
        library_.Unload();
        throw ResourceError(code, "GetHTTPXML is missing");
    }
    // Cleared first, so a zero after a refusal shows the library set no code, which is reported as
    // kInvalidData instead.
    platform::SetLastError(0);
    if (!getHttpXml(table_, sizeof table_)) {
        const std::uint32_t cell = platform::GetLastError();
        Log().ProcessError(site::kEntryTable, "GetHTTPXML");
        library_.Unload();
        throw ResourceError(cell ? cell : platform::error::kInvalidData,
                            std::string(obxxpars::kLibraryName) + " refused to start");
    }
}

CUDPXmlCom::~CUDPXmlCom() = default;

bool CUDPXmlCom::BuildRequest(void* document, const std::string& local, std::uint16_t port,
                              std::string& request) const {
    const auto reset = Entry<obxxpars::ZebXmlResetFn>(4);
    const auto open = Entry<obxxpars::ZebXmlOpenElementFn>(16);
    const auto close = Entry<obxxpars::ZebXmlCloseElementFn>(17);
    const auto text = Entry<obxxpars::ZebXmlAddTextElementFn>(18);
    const auto decimal = Entry<obxxpars::ZebXmlAddDecimalElementFn>(19);

    // The two closes end PARAM and then SERVERREQUEST, the reverse order of the opens.
    reset(document);
    open(document, kServerRequest);
    text(document, kCom, "GETSERVERS");
    open(document, kParam);
    text(document, kRespType, "RESPONSEDIRECT");
    text(document, kIp4Adrs, local.c_str());
    decimal(document, kPort, port);
    close(document);
    close(document);
    if (!Entry<obxxpars::ZebXmlBuildXmlFn>(7)(document)) return false;
    const std::int32_t size = Entry<obxxpars::ZebXmlGetBodySizeFn>(6)(document);
    // A body size of 0, a failed read or a read of 0 bytes gives false with `request` empty;
    // otherwise `request` is shrunk to the bytes read.
    bool read = size > 0;
    if (read) {
        request.assign(static_cast<std::size_t>(size), '\0');
        std::uint32_t got = 0;
        read = Entry<obxxpars::ZebXmlReadBodyFn>(11)(document, request.data(), size, &got) && got > 0;
        request.resize(read ? got : 0);
    }
    Entry<obxxpars::ZebXmlFreeBodyFn>(10)(document);
    reset(document);
    return read;
}

bool CUDPXmlCom::ParseReply(void* document, const CUBSocket::Datagram& reply, CMfpAddr& record) const {
    const auto findNext = Entry<obxxpars::ZebXmlFindNextFn>(22);
    const auto getText = Entry<obxxpars::ZebXmlGetTextFn>(28);

    ResetMfpAddr(record);
    if (!Entry<obxxpars::ZebXmlParseFn>(12)(document, reply.bytes.data(),
                                            static_cast<std::int32_t>(reply.bytes.size()))) {
        Log().ProcessError(site::kParse);
        return false;
    }
    // A reply must hold SERVERRESPONSE, then COM with the exact text GETSERVERS, then DETAILS; a
    // missing root fails without a log line, the others are logged.
    if (!Entry<obxxpars::ZebXmlFindFirstFn>(21)(document, kServerResponse)) return false;
    void* com = findNext(document, kCom);
    if (!com) {
        Log().ProcessError(site::kNoCom, "COM");
        return false;
    }
    const char* command = getText(com);
    if (!command || std::strcmp(command, "GETSERVERS") != 0) {
        Log().ProcessError(site::kBadCom, "GETSERVERS");
        return false;
    }
    void* details = findNext(document, kDetails);
    if (!details) {
        Log().ProcessError(site::kNoDetails, "DETAILS");
        return false;
    }
    const std::int32_t count = Entry<obxxpars::ZebXmlGetChildCountFn>(25)(details);
    // Children with other tags are skipped, a repeated tag overwrites the earlier value, and a
    // missing text reads as empty.
    for (std::int32_t i = 0; i < count; ++i) {
        void* child = Entry<obxxpars::ZebXmlGetChildFn>(24)(details, i);
        const char* value = getText(child);
        const std::string_view text = value ? value : "";
        std::int32_t number = 0;
        switch (Entry<obxxpars::ZebXmlGetTagFn>(26)(child)) {
            case kIp4Adrs: SetMfpText(record, MfpText::IPv4, text); break;
            case kIp6Adrs: SetMfpText(record, MfpText::IPv6, text); break;
            case kHwName: SetMfpText(record, MfpText::MachineName, text); break;
            case kNetBios: SetMfpText(record, MfpText::NetBIOSName, text); break;
            case kRomRev: SetMfpText(record, MfpText::RomVersion, text); break;
            case kHttp:
                if (Entry<obxxpars::ZebXmlGetDecimalFn>(29)(child, &number))
                    record.HTTPPort = static_cast<std::uint16_t>(number);
                break;
            case kHttps:
                if (Entry<obxxpars::ZebXmlGetDecimalFn>(29)(child, &number))
                    record.HTTPSPort = static_cast<std::uint16_t>(number);
                break;
            default: break;
        }
    }
    const std::u16string_view ipv4 = GetMfpText(record, MfpText::IPv4);
    if (ipv4.empty()) return false;
    // Only the machine itself may say where it is: otherwise any host could plant records.
    const std::string sender = reply.sender.address().to_string();
    if (ipv4 != Widen(sender)) {
        const std::string why = "IP4ADRS " + ToUtf8(ipv4) + " is not the sender " + sender;
        Log().ProcessError(site::kForeignSender, why.c_str());
        return false;
    }
    return true;
}

int CUDPXmlCom::DoGetServers(std::vector<CMfpAddr>& list) {
    // Ports must be non-zero and both time-outs between 1 and 60 seconds; otherwise the values are
    // logged and 3 is returned.
    if (!library_.IsLoaded()) return 4;
    const SearchSettings& s = settings_;
    if (s.sendPort == 0 || s.receivePort == 0 || s.sendTimeout < 1 || s.sendTimeout > 60 ||
        s.receiveTimeout < 1 || s.receiveTimeout > 60) {
        char line[128];
        std::snprintf(line, sizeof line, "DoGetServers send=%d:%d recv=%d:%d\r\n", s.sendPort, s.sendTimeout,
                      s.receivePort, s.receiveTimeout);
        Log().Message(Widen(line), false);
        return 3;
    }

    int result = 3;
    CUBSocket receiver, sender;
    {
        std::lock_guard lock(interruptLock_);
        // An Interrupt that came before the search opened anything ends it here.
        if (interrupted_) return 3;
    }
    Document document(Entry<obxxpars::ZebXmlDestroyFn>(3));
    try {
        const std::string local = CUBSocket::GetLocalAddress();
        // Called only for its check: a bad broadcast setting throws here, before any socket opens.
        CUBSocket::GetBroadcastAddress();
        bool bound = false;
        // Tries up to ten receive ports from receivePort on. The 16-bit port wraps, so 65530 tries
        // 65530 to 65535, skips 0, then 1 to 3; the loop stops at the first Open that returns 1.
        for (int i = 0; i < 10 && !bound; ++i) {
            const auto port = static_cast<std::uint16_t>(s.receivePort + i);
            if (port != 0) bound = receiver.Open(local.c_str(), CUBSocket::kReceiving, port) != 0;
        }
        // The document is created only when both sockets opened; a null handle skips the request
        // and the search.
        document.handle =
            bound && sender.Open(local.c_str(), CUBSocket::kSending | CUBSocket::kBroadcast, s.sendPort)
                ? Entry<obxxpars::ZebXmlCreateFn>(2)(kElementNames)
                : nullptr;
        std::string request;
        // The request carries Port(), the port the receiver actually bound, not receivePort.
        if (document.handle && BuildRequest(document.handle, local, receiver.Port(), request)) {
            receiver.SetReceiveTime(s.receiveTimeout);
            receiver.StartReceiving();
            {
                std::lock_guard lock(interruptLock_);
                receiving_ = &receiver;
                // An Interrupt between the first check and this point only set the flag, so it is
                // passed on now; later ones reach the receiver through receiving_.
                if (interrupted_) receiver.Interrupt();
            }
            // However the search leaves from here, no cut may reach the socket once it is gone.
            struct Forget {
                CUDPXmlCom& search;
                ~Forget() {
                    std::lock_guard lock(search.interruptLock_);
                    search.receiving_ = nullptr;
                }
            } const forget{*this};
            if (sender.SendBroadcast(request.data(), request.size(), s.sendTimeout)) {
                request.clear();
                // Peek returns null once the receive time is over or the receiver was interrupted,
                // and the queue is empty. Every reply is popped, kept or not; one whose address is
                // already listed is dropped.
                while (const CUBSocket::Datagram* reply = receiver.Peek()) {
                    CMfpAddr record;
                    if (ParseReply(document.handle, *reply, record) &&
                        FindMfpAddr(list, GetMfpText(record, MfpText::IPv4)) < 0)
                        list.push_back(record);
                    receiver.Pop();
                }
                result = 0;
            }
        }
    } catch (const std::exception& failure) {
        LogException(site::kSearch, failure);
    }
    {
        std::lock_guard lock(interruptLock_);
        // What answered before the cut is not the network's whole answer.
        if (interrupted_) result = 3;
    }
    sender.Close();
    receiver.Close();
    return result;
}

// Holding interruptLock_ keeps receiving_ from being cleared, and its receiver destroyed, while
// that receiver's Interrupt runs; with no receiver, only the flag is left for DoGetServers to see.
void CUDPXmlCom::Interrupt() noexcept {
    std::lock_guard lock(interruptLock_);
    interrupted_ = true;
    if (receiving_) receiving_->Interrupt();
}

}  // namespace scout
