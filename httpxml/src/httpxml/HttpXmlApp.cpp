/*
 * Holds the library's one application state: the loaded codec library, its bound functions and the
 * attached flag. InitInstance sets attached only after the load and the binding both succeed.
 * ExitInstance clears all three.
 */
#include "httpxml/HttpXmlApp.h"

#include "debuglog/LibraryLog.h"
#include "httpxml/LogSites.h"
#include "platform/last_error.h"

namespace obxxpars {

CHttpXmlApp& CHttpXmlApp::Instance() {
    static CHttpXmlApp app;
    return app;
}

void CHttpXmlApp::InitInstance() noexcept {
    debuglog::LibraryLog& log = debuglog::Library();
    log.OpenCheck();
    try {
        // A header that throws does not stop start-up.
        log.Header(log.ModuleName());
    } catch (...) {
    }
    // Beside this library first, then by the loader's search.
    if (!library_.Load(obxcodec::kLibraryName)) {
        log.SystemError(sites::kLoadCodec, platform::GetLastError(), obxcodec::kLibraryName);
        return;
    }
    if (!BindCodec(library_, codec_, log)) {
        // Binding failed, so codec_ was left empty. The library is unloaded and attached_ stays
        // false.
        library_.Unload();
        return;
    }
    attached_ = true;
}

void CHttpXmlApp::ExitInstance() noexcept {
    attached_ = false;
    codec_ = CodecApi{};
    library_.Unload();
}

}  // namespace obxxpars
