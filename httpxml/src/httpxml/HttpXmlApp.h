#pragma once

#include "httpxml/CodecApi.h"
#include "platform/dynlib.h"

namespace obxxpars {

// The library's application object: at load it opens the debug log and binds obxcodec. A load
// cannot be refused on this platform, so a failed start leaves the library "not attached" and
// every export fails.
class CHttpXmlApp {
public:
    static CHttpXmlApp& Instance();

    // Start-up; runs once, when the library is loaded.
    void InitInstance() noexcept;
    // Unloads obxcodec; runs when the library is unloaded.
    void ExitInstance() noexcept;

    bool Attached() const noexcept { return attached_; }
    const CodecApi& Codec() const noexcept { return codec_; }

private:
    CHttpXmlApp() = default;

    platform::DynLib library_;
    CodecApi codec_;
    bool attached_ = false;
};

}  // namespace obxxpars
