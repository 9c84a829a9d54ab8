/*
 * Wraps one library HTTP handle for a host. Open connects to a port with timeouts, Send issues a
 * request and checks its status, and the Recv calls read the reply as bytes, into an XML parser or
 * into a file. Close, which Open and the destructor call, resets the handle only while a
 * connection is open. Library failures throw typed errors carrying the library's code whenever it
 * set one.
 */
#include "Tessel/HTTP/Net.h"

#include <boost/exception/enable_error_info.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/Parser.h"
#include "obxxpars/obxxpars.h"
#include "platform/error_category.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"

namespace Tessel {
namespace HTTP {
namespace {

// The library's WinINet codes run 12001 to 12175.
bool IsInternetCode(std::uint32_t code) {
    return code >= 12000 && code <= 12175;
}

// The failure with the library's code attached, when the library set one: the type says what
// failed, the code why.
template <class E>
auto Caused(const E& error, std::uint32_t code) {
    auto caused = boost::enable_error_info(error);
    // A zero code means none was set, so nothing is attached and GetErrorCode later gives none.
    if (code != 0) caused << ErrorCode(code);
    return caused;
}

template <class E>
auto Caused(const E& error, void* handle) {
    return Caused(error, static_cast<std::uint32_t>(ZebHttpGetLastError(handle)));
}

}  // namespace

Net::Net(const std::string& host) : host_(host) {
    // The library sets no error for some refusals (an empty host): a stale code must not decide.
    platform::SetLastError(0);
    handle_ = ZebHttpCreate(host_.c_str());
    if (!handle_) {
        const std::uint32_t code = platform::GetLastError();
        // A code outside that range, or no code at all, becomes a system error; no code reports
        // invalid parameter.
        if (IsInternetCode(code)) BOOST_THROW_EXCEPTION(Caused(Error(), code));
        const std::uint32_t value = code != 0 ? code : platform::error::kInvalidParameter;
        BOOST_THROW_EXCEPTION(
            Caused(vantrel::system_error(static_cast<int>(value), platform::error::Win32Category()), code));
    }
}

Net::~Net() {
    Close();
    ZebHttpDestroy(handle_);
}

void Net::Open(std::int32_t port, bool https, const Timeout& timeout) {
    // Closes first, so that a connection left open is reset before this Open starts.
    Close();
    if (https) ZebHttpSetSecure(handle_, 1);
    ZebHttpSetTimeouts(handle_, timeout.Connect, timeout.Retry, timeout.Send, timeout.Receive);
    if (!ZebHttpOpen(handle_, port)) {
        // Taken before the reset clears it.
        const OpenFailure failure = Caused(OpenFailure(), handle_);
        // The handle goes back to its defaults for the next attempt.
        ZebHttpClose(handle_);
        ZebHttpReset(handle_);
        BOOST_THROW_EXCEPTION(failure);
    }
    open_ = true;
}

void Net::SetCredentials(const std::string& user, const std::string& password) {
    ZebHttpSetCredentials(handle_, user.c_str(), password.c_str());
}

void Net::Send(MethodTag method, const std::string& path, void* document) {
    // Every path is served under /pcapp: "/status" is requested as "/pcapp/status".
    const std::string target = "/pcapp" + path;
    if (!ZebHttpRequest(handle_, method == GET ? 1 : 0, target.c_str(), document))
        BOOST_THROW_EXCEPTION(Caused(Error(), handle_));
    const std::int32_t status = ZebHttpGetStatus(handle_);
    // Only 200 passes. A 403 becomes NoAuthority and any other status ServerError, both with the
    // status attached.
    if (status == 200) return;
    if (status == 403) BOOST_THROW_EXCEPTION(NoAuthority() << StatusCode(status));
    BOOST_THROW_EXCEPTION(ServerError() << StatusCode(status));
}

std::unique_ptr<std::vector<unsigned char>> Net::Recv() {
    const std::int32_t length = ZebHttpGetContentLength(handle_);
    // A negative length, or one above kMaxBodySize, is refused before anything is read.
    if (length < 0 || static_cast<std::size_t>(length) > kMaxBodySize) BOOST_THROW_EXCEPTION(Error());
    auto bytes = std::make_unique<std::vector<unsigned char>>();
    if (length > 0) {
        // A Content-Length promises the whole body: anything short is a cut reply.
        bytes->resize(static_cast<std::size_t>(length));
        std::size_t done = 0;
        while (done < bytes->size()) {
            std::int32_t got = 0;
            if (!ZebHttpRead(handle_, bytes->data() + done, static_cast<std::int32_t>(bytes->size() - done),
                             &got))
                BOOST_THROW_EXCEPTION(Caused(Error(), handle_));
            // A read that succeeds with nothing also counts as a cut reply; without this check the
            // loop would never end.
            if (got <= 0) BOOST_THROW_EXCEPTION(Caused(Error(), handle_));
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    }
    // No length (0 is also what the library reports for none): the body ends with the connection.
    constexpr std::size_t kPiece = 65536;
    for (;;) {
        const std::size_t done = bytes->size();
        // Checked before each read, so the body can pass the limit by at most one piece; the check
        // after the loop refuses that case.
        if (done > kMaxBodySize) BOOST_THROW_EXCEPTION(Error());
        bytes->resize(done + kPiece);
        std::int32_t got = 0;
        if (!ZebHttpRead(handle_, bytes->data() + done, static_cast<std::int32_t>(kPiece), &got))
            BOOST_THROW_EXCEPTION(Caused(Error(), handle_));
        // The buffer is trimmed to what was read. With 1000 bytes and then the end, it grows to
        // 65536, shrinks to 1000, grows to 66536 for the next read and ends at 1000.
        bytes->resize(done + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got <= 0) break;
    }
    if (bytes->size() > kMaxBodySize) BOOST_THROW_EXCEPTION(Error());
    bytes->shrink_to_fit();
    return bytes;
}

void Net::RecvXml(XML::Parser& parser) {
    ZebXmlReset(parser.Handle());
    if (!ZebHttpReadXml(handle_, parser.Handle())) BOOST_THROW_EXCEPTION(Caused(Error(), handle_));
    // The kind is checked after the read, so a non-XML reply has already gone through the parser
    // before InvalidResponse is thrown.
    if (ZebHttpGetContentKind(handle_) != obxxpars::kKindXml) BOOST_THROW_EXCEPTION(InvalidResponse());
}

void Net::RecvAndSaveFile(const std::string& path) {
    if (!ZebHttpSaveToFile(handle_, path.c_str())) BOOST_THROW_EXCEPTION(Caused(Error(), handle_));
}

int Net::GetContentType() const {
    // Maps the library's kinds to 0 for JPEG, 1 for PDF, 2 for TIFF, 3 for XML and 4 for anything
    // else.
    switch (ZebHttpGetContentKind(handle_)) {
        case obxxpars::kKindJpeg: return 0;
        case obxxpars::kKindPdf: return 1;
        case obxxpars::kKindTiff: return 2;
        case obxxpars::kKindXml: return 3;
        default: return 4;
    }
}

void Net::Close() noexcept {
    // Repeated calls do nothing: open_ guards the close and the reset.
    if (!open_) return;
    ZebHttpClose(handle_);
    ZebHttpReset(handle_);
    open_ = false;
}

}  // namespace HTTP
}  // namespace Tessel
