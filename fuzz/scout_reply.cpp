// obxscout's reading of one search reply: any datagram from any IPv4 sender either is refused or
// gives a record of bounded, NUL-ended texts free of control characters, whose address is the
// sender's own. The first four bytes are the sender's address, the rest the datagram.
#include <cstdint>
#include <string>

#include <boost/asio/ip/address_v4.hpp>

#include "fuzz_support.h"
#include "mfpprofile.h"
#include "obxxpars/obxxpars.h"
#include "scoutlog.h"
#include "udpxml.h"

namespace {

void CheckText(const scout::CMfpAddr& record, scout::MfpText which, std::size_t limit) {
    const std::u16string_view text = scout::GetMfpText(record, which);
    fuzz::Expect(text.size() <= limit, "a record text beyond its limit");
    for (const char16_t c : text)
        fuzz::Expect(c >= 0x20 && c != 0x7F, "a control character in a record text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static scout::CUDPXmlCom search;
    static void* const document = ZebXmlCreate(scout::CUDPXmlCom::kElementNames);
    fuzz::Expect(document != nullptr, "no document");
    if (size < 4) return 0;

    scout::CUBSocket::Datagram reply;
    reply.sender = scout::CUBSocket::Endpoint(
        boost::asio::ip::address_v4(boost::asio::ip::address_v4::bytes_type{data[0], data[1], data[2], data[3]}),
        61000);
    reply.bytes.assign(reinterpret_cast<const char*>(data) + 4, size - 4);
    scout::CMfpAddr record;
    if (!search.ParseReply(document, reply, record)) return 0;

    CheckText(record, scout::MfpText::IPv4, 15);
    CheckText(record, scout::MfpText::IPv6, 39);
    CheckText(record, scout::MfpText::MachineName, 40);
    CheckText(record, scout::MfpText::NetBIOSName, 15);
    CheckText(record, scout::MfpText::RomVersion, 16);
    fuzz::Expect(scout::GetMfpText(record, scout::MfpText::IPv4) ==
                     scout::Widen(reply.sender.address().to_string()),
                 "a record for another address than the sender's");
    return 0;
}
