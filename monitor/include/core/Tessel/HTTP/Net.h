#pragma once

// One HTTP client handle of obxxpars, held for one machine: open, send, read the reply as bytes, as
// an XML document or into a file, close. Failures are exceptions of the Tessel::HTTP family.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tessel/config/OBConfig.h"

namespace Tessel {
namespace HTTP {
namespace XML {
class Parser;
}

class Net {
public:
    enum MethodTag { GET = 0, POST = 1 };

    // Largest body Recv keeps in memory.
    static constexpr std::size_t kMaxBodySize = 64u << 20;

    // Throws Tessel::HTTP::Error for a WinINet code, else vantrel::system_error with the thread's
    // last error (87 when the library set none).
    explicit Net(const std::string& host);
    ~Net();
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    // Closes an open connection first. Throws OpenFailure.
    void Open(std::int32_t port, bool https, const Timeout& timeout);
    // Basic credentials for the open connection's request.
    void SetCredentials(const std::string& user, const std::string& password);
    // Requests "/pcapp" followed by `path`. 200 returns, 403 throws NoAuthority, anything else
    // ServerError; a failed request Error.
    void Send(MethodTag method, const std::string& path, void* document);
    // The whole body: exactly Content-Length bytes when it is given, else up to the end of the
    // connection; either way at most kMaxBodySize. Throws Error.
    std::unique_ptr<std::vector<unsigned char>> Recv();
    // The body parsed into the parser's document; a reply that is not XML throws InvalidResponse.
    void RecvXml(XML::Parser& parser);
    // The body streamed into a new file. Throws Error.
    void RecvAndSaveFile(const std::string& path);
    // 0 JPEG, 1 PDF, 2 TIFF, 3 XML, 4 anything else.
    int GetContentType() const;
    void Close() noexcept;

private:
    void* handle_ = nullptr;
    std::string host_;
    bool open_ = false;
};

}  // namespace HTTP
}  // namespace Tessel
