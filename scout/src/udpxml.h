#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "mfpprofile.h"
#include "obxxpars/obxxpars.h"
#include "platform/dynlib.h"
#include "udpsock.h"

namespace scout {

// One search for machines on the local segment: a broadcast XML request, XML replies collected for
// the receive time, one record per IPv4 address. The XML documents are those of obxxpars, which
// is loaded at construction.
class CUDPXmlCom {
public:
    // Tag numbers: indexes into kElementNames.
    enum Tag : std::int32_t {
        kServerResponse,
        kCom,
        kDetails,
        kIp4Adrs,
        kIp6Adrs,
        kHttp,
        kHttps,
        kHwName,
        kNetBios,
        kRomRev,
        kServerRequest,
        kParam,
        kRespType,
        kPort,
    };
    static const char* const kElementNames[];

    // Loads obxxpars and fills the entry table. Throws ResourceError with the failing step's last
    // error: 126 (not loaded), 127 (no GetHTTPXML) or 13 (the library refused to attach).
    CUDPXmlCom();
    CUDPXmlCom(const CUDPXmlCom&) = delete;
    CUDPXmlCom& operator=(const CUDPXmlCom&) = delete;
    ~CUDPXmlCom();

    void SetSettings(const SearchSettings& settings) noexcept { settings_ = settings; }

    // One search. 0: the request went out and `list` holds what answered (perhaps nothing);
    // 3: the search failed; 4: no library.
    int DoGetServers(std::vector<CMfpAddr>& list);
    // Ends the running search, or the next one before it sends, from any thread: it then fails
    // (3) at once, whatever answered. Quick and non-blocking.
    void Interrupt() noexcept;

    // The reply as a record, parsed into `document` (one of obxxpars over kElementNames); true
    // when it names a machine that the sender may speak for. Public for the fuzz target.
    bool ParseReply(void* document, const CUBSocket::Datagram& reply, CMfpAddr& record) const;

private:
    template <class F>
    F Entry(int ordinal) const noexcept {
        return reinterpret_cast<F>(table_[ordinal - 2]);
    }
    // The request document's bytes, or false when it cannot be built.
    bool BuildRequest(void* document, const std::string& local, std::uint16_t port,
                      std::string& request) const;

    platform::DynLib library_;
    void* table_[obxxpars::kEntryTableSlots] = {};
    SearchSettings settings_;

    std::mutex interruptLock_;  // the two below
    bool interrupted_ = false;
    CUBSocket* receiving_ = nullptr;
};

}  // namespace scout
