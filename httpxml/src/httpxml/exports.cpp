// The library's boundary: handle checks, the not-attached rule, and one catch-all per export.
// Nothing is thrown across it.
#include <limits>

#include "httpxml/Errors.h"
#include "httpxml/HttpXmlApp.h"
#include "obxxpars/obxxpars.h"
#include "platform/last_error.h"
#include "zebcmd/ZebCmd.h"
#include "zebnet/ZebNet.h"

using namespace obxxpars;

namespace {

constexpr std::int32_t kTrue = 1;
constexpr std::int32_t kFalse = 0;

// The application object lives from the library's load to its unload. A constructor cannot refuse
// the load; a failed start leaves the library not attached instead.
struct Lifetime {
    // Constructed during static initialisation when the library loads, and destroyed at unload, so
    // InitInstance and ExitInstance each run once at those points.
    Lifetime() { CHttpXmlApp::Instance().InitInstance(); }
    ~Lifetime() { CHttpXmlApp::Instance().ExitInstance(); }
} const lifetime;

// False, with 13 in the thread's last error, when the start-up failed.
bool Attached() noexcept {
    if (CHttpXmlApp::Instance().Attached()) return true;
    // Goes to the thread's last error, since without start-up there is no handle to record it in.
    platform::SetLastError(kInvalidData);
    return false;
}

// Converts to ZebObject* before void*, so As can convert back through ZebObject and dynamic_cast
// from there.
void* ToHandle(ZebObject* object) noexcept {
    return object;
}

template <class T>
T* As(void* handle) noexcept {
    // Every handle must have come from ToHandle. dynamic_cast then returns null for a handle of
    // another kind, such as a node passed where a document is expected.
    return handle ? dynamic_cast<T*>(static_cast<ZebObject*>(handle)) : nullptr;
}

// Runs `work` on a live document; anything else gives `nullResult`. A failure of a tree operation
// leaves its code in the document.
template <class R, class Work>
R OnDocument(void* handle, R nullResult, Work&& work) noexcept {
    // Not attached, a null handle and a handle of another kind all give nullResult and leave the
    // document untouched.
    if (!Attached()) return nullResult;
    CZebCmd* document = As<CZebCmd>(handle);
    if (!document) return nullResult;
    try {
        return work(*document);
    } catch (...) {
        // Uses SetLastError, so this code replaces whatever the document held, unlike
        // RecordFailure, where the first failure wins.
        document->SetLastError(CurrentFailure().lastError);
        return nullResult;
    }
}

template <class Work>
void OnDocument(void* handle, Work&& work) noexcept {
    // The void form reuses the valued one with a dummy result of 0.
    OnDocument(handle, 0, [&](CZebCmd& document) {
        work(document);
        return 0;
    });
}

// Runs `work` on a live node. A node has no last error of its own: a failure goes to the thread's.
template <class R, class Work>
R OnNode(void* handle, R nullResult, Work&& work) noexcept {
    if (!Attached()) return nullResult;
    CXmlNode* node = As<CXmlNode>(handle);
    if (!node) return nullResult;
    try {
        return work(*node);
    } catch (...) {
        // Nodes hold no last error, so the code goes to the calling thread.
        platform::SetLastError(CurrentFailure().lastError);
        return nullResult;
    }
}

template <class Work>
void OnNode(void* handle, Work&& work) noexcept {
    OnNode(handle, 0, [&](CXmlNode& node) {
        work(node);
        return 0;
    });
}

// Runs `work` on a live client; anything else gives `nullResult`.
template <class R, class Work>
R OnClient(void* handle, R nullResult, Work&& work) noexcept {
    if (!Attached()) return nullResult;
    CZebNet* client = As<CZebNet>(handle);
    if (!client) return nullResult;
    try {
        return work(*client);
    } catch (...) {
        // As with documents, the code replaces the client's last error.
        client->SetLastError(CurrentFailure().lastError);
        return nullResult;
    }
}

template <class Work>
void OnClient(void* handle, Work&& work) noexcept {
    OnClient(handle, 0, [&](CZebNet& client) {
        work(client);
        return 0;
    });
}

// A document argument of a client function: null stays null; a handle of another kind fails the
// call with 6 rather than run a request without the body the caller meant.
template <class Work>
std::int32_t WithDocument(CZebNet& client, void* handle, Work&& work) {
    // Only a non-null handle of another kind fails, with kInvalidHandle (6) on the client. A null
    // handle reaches `work` as nullptr.
    CZebCmd* document = As<CZebCmd>(handle);
    if (handle && !document) {
        client.SetLastError(kInvalidHandle);
        return kFalse;
    }
    return work(document) ? kTrue : kFalse;
}

// Clamps to the int32 maximum: a count of 3000000000 is returned as 2147483647.
std::int32_t ToCount(std::size_t count) noexcept {
    return count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(count);
}

std::int32_t ToCount(std::int64_t count) noexcept {
    // A negative count becomes 0. Others are clamped by the size_t overload.
    return count < 0 ? 0 : ToCount(static_cast<std::size_t>(count));
}

}  // namespace

// Documents.

void* ZebXmlCreate(const char* const* elementNames) noexcept {
    // No handle exists yet, so creation failures go to the thread's last error.
    if (!Attached()) return nullptr;
    try {
        // The document is given the application's bound codec table, which is complete whenever
        // Attached() is true.
        return ToHandle(new CZebCmd(elementNames, CHttpXmlApp::Instance().Codec()));
    } catch (...) {
        platform::SetLastError(CurrentFailure().lastError);
        return nullptr;
    }
}

void ZebXmlDestroy(void* handle) noexcept {
    if (!Attached()) return;
    // Deletes through the ZebHandle base, so either destroy function frees a document or a client.
    // Any pointer that is not a ZebHandle becomes null, and deleting null does nothing.
    delete As<ZebHandle>(handle);
}

void ZebXmlReset(void* document) noexcept {
    OnDocument(document, [](CZebCmd& d) { d.Reset(); });
}

std::int32_t ZebXmlGetLastError(void* document) noexcept {
    // An unusable handle reports kInvalidHandle (6) as its error.
    return OnDocument(document, static_cast<std::int32_t>(kInvalidHandle),
                      [](CZebCmd& d) { return static_cast<std::int32_t>(d.LastError()); });
}

std::int32_t ZebXmlGetBodySize(void* document) noexcept {
    // The body size is clamped to the int32 range by ToCount.
    return OnDocument(document, 0, [](CZebCmd& d) { return ToCount(d.BodySize()); });
}

std::int32_t ZebXmlBuildXml(void* document) noexcept {
    return OnDocument(document, kFalse, [](CZebCmd& d) { return d.BuildXml() ? kTrue : kFalse; });
}

std::int32_t ZebXmlBuildBody(void* document) noexcept {
    return OnDocument(document, kFalse, [](CZebCmd& d) { return d.BuildBody() ? kTrue : kFalse; });
}

std::int32_t ZebXmlBuildUsbRequest(void* document, std::int32_t method, const char* path,
                                   std::int32_t escape) noexcept {
    return OnDocument(document, kFalse, [&](CZebCmd& d) {
        // A null or empty path gives kFalse and leaves the document's last error unchanged.
        if (!path || !*path) return kFalse;
        return d.BuildUsbRequest(method, path, escape != 0) ? kTrue : kFalse;
    });
}

void ZebXmlFreeBody(void* document) noexcept {
    OnDocument(document, [](CZebCmd& d) { d.FreeBody(); });
}

std::int32_t ZebXmlReadBody(void* document, void* buffer, std::int32_t size, std::uint32_t* got) noexcept {
    return OnDocument(document, kFalse, [&](CZebCmd& d) {
        // A null buffer gives kFalse without touching `got` or the last error.
        if (!buffer) return kFalse;
        // `got` is zeroed before the argument check, so after a failure the caller reads 0.
        if (got) *got = 0;
        // A negative size or a null `got` sets kBadArguments (160) on the document.
        if (size < 0 || !got) {
            d.SetLastError(kBadArguments);
            return kFalse;
        }
        std::size_t count = 0;
        const bool read = d.ReadBody(static_cast<char*>(buffer), static_cast<std::size_t>(size), count);
        *got = static_cast<std::uint32_t>(count);
        return read ? kTrue : kFalse;
    });
}

std::int32_t ZebXmlParse(void* document, const void* data, std::int32_t size) noexcept {
    return OnDocument(document, kFalse, [&](CZebCmd& d) {
        // A null data pointer gives kFalse without setting a last error.
        if (!data) return kFalse;
        return d.Parse(data, size) ? kTrue : kFalse;
    });
}

void ZebXmlSetFile(void* document, const char* path) noexcept {
    OnDocument(document, [&](CZebCmd& d) { d.SetFile(path); });
}

void ZebXmlSetFileRange(void* document, std::int32_t offset, std::int32_t length) noexcept {
    OnDocument(document, [&](CZebCmd& d) { d.SetFileRange(offset, length); });
}

void ZebXmlAddFormField(void* document, const char* name, const char* value) noexcept {
    OnDocument(document, [&](CZebCmd& d) { d.AddFormField(name, value); });
}

void* ZebXmlOpenElement(void* document, std::int32_t tag) noexcept {
    // The returned node becomes a handle of its own, which callers pass to the node functions
    // below.
    return OnDocument(document, static_cast<void*>(nullptr),
                      [&](CZebCmd& d) { return ToHandle(d.OpenElement(tag)); });
}

void* ZebXmlCloseElement(void* document) noexcept {
    return OnDocument(document, static_cast<void*>(nullptr),
                      [](CZebCmd& d) { return ToHandle(d.CloseElement()); });
}

void* ZebXmlAddTextElement(void* document, std::int32_t tag, const char* text) noexcept {
    return OnDocument(document, static_cast<void*>(nullptr),
                      [&](CZebCmd& d) { return ToHandle(d.AddTextElement(tag, text)); });
}

void* ZebXmlAddDecimalElement(void* document, std::int32_t tag, std::int32_t value) noexcept {
    return OnDocument(document, static_cast<void*>(nullptr),
                      [&](CZebCmd& d) { return ToHandle(d.AddDecimalElement(tag, value)); });
}

void* ZebXmlAddHexElement(void* document, std::int32_t tag, std::uint32_t value,
                          std::uint32_t format) noexcept {
    return OnDocument(document, static_cast<void*>(nullptr),
                      [&](CZebCmd& d) { return ToHandle(d.AddHexElement(tag, value, format)); });
}

void* ZebXmlFindFirst(void* document, std::int32_t tag) noexcept {
    return OnDocument(document, static_cast<void*>(nullptr),
                      [&](CZebCmd& d) { return ToHandle(d.FindFirst(tag)); });
}

void* ZebXmlFindNext(void* document, std::int32_t tag) noexcept {
    return OnDocument(document, static_cast<void*>(nullptr),
                      [&](CZebCmd& d) { return ToHandle(d.FindNext(tag)); });
}

void ZebXmlSetUserData(void* document, std::int32_t value) noexcept {
    OnDocument(document, [&](CZebCmd& d) { d.SetUserData(value); });
}

std::int32_t ZebXmlGetUserData(void* document) noexcept {
    return OnDocument(document, 0, [](CZebCmd& d) { return d.UserData(); });
}

// Nodes.

void* ZebXmlGetParent(void* node) noexcept {
    return OnNode(node, static_cast<void*>(nullptr), [](CXmlNode& n) { return ToHandle(n.Parent()); });
}

void* ZebXmlGetChild(void* node, std::int32_t index) noexcept {
    // The index is passed through unchecked; CXmlNode::Child decides what an index out of range
    // gives.
    return OnNode(node, static_cast<void*>(nullptr), [&](CXmlNode& n) { return ToHandle(n.Child(index)); });
}

std::int32_t ZebXmlGetChildCount(void* node) noexcept {
    // ToCount keeps the child count within int32.
    return OnNode(node, 0, [](CXmlNode& n) { return ToCount(n.ChildCount()); });
}

std::int32_t ZebXmlGetTag(void* node) noexcept {
    // An unusable handle gives -1.
    return OnNode(node, -1, [](CXmlNode& n) { return n.Tag(); });
}

void ZebXmlSetText(void* node, const char* text) noexcept {
    // A null text is stored as an empty one.
    OnNode(node, [&](CXmlNode& n) { n.SetText(text ? text : ""); });
}

const char* ZebXmlGetText(void* node) noexcept {
    return OnNode(node, static_cast<const char*>(nullptr), [](CXmlNode& n) { return n.Text().c_str(); });
}

std::int32_t ZebXmlGetDecimal(void* node, std::int32_t* out) noexcept {
    // A null `out` gives kFalse without calling DecimalValue.
    return OnNode(node, kFalse, [&](CXmlNode& n) { return out && n.DecimalValue(*out) ? kTrue : kFalse; });
}

std::int32_t ZebXmlGetHex(void* node, std::uint32_t* out) noexcept {
    return OnNode(node, kFalse, [&](CXmlNode& n) { return out && n.HexValue(*out) ? kTrue : kFalse; });
}

void ZebXmlSetAttributes(void* node, const char* text) noexcept {
    // A null text is stored as empty attributes.
    OnNode(node, [&](CXmlNode& n) { n.SetAttributes(text ? text : ""); });
}

const char* ZebXmlGetAttributes(void* node) noexcept {
    return OnNode(node, static_cast<const char*>(nullptr),
                  [](CXmlNode& n) { return n.Attributes().c_str(); });
}

void ZebXmlSetEncrypt(void* node, std::int32_t on) noexcept {
    // Any non-zero value turns scrambling on.
    OnNode(node, [&](CXmlNode& n) { n.SetScrambled(on != 0); });
}

// Clients.

std::int32_t ZebHttpSocketInit() noexcept {
    // Nothing to start on this platform.
    return Attached() ? kTrue : kFalse;
}

void* ZebHttpCreate(const char* host) noexcept {
    if (!Attached()) return nullptr;
    // A null or empty host fails with kBadArguments (160) in the thread's last error.
    if (!host || !*host) {
        platform::SetLastError(kBadArguments);
        return nullptr;
    }
    try {
        // The client is given the application's bound codec table.
        return ToHandle(new CZebNet(host, CHttpXmlApp::Instance().Codec()));
    } catch (...) {
        platform::SetLastError(CurrentFailure().lastError);
        return nullptr;
    }
}

void ZebHttpDestroy(void* handle) noexcept {
    if (!Attached()) return;
    // Same rule as ZebXmlDestroy: this frees documents as well as clients.
    delete As<ZebHandle>(handle);
}

std::int32_t ZebHttpGetLastError(void* client) noexcept {
    // An unusable handle reports kInvalidHandle (6), as for documents.
    return OnClient(client, static_cast<std::int32_t>(kInvalidHandle),
                    [](CZebNet& c) { return static_cast<std::int32_t>(c.LastError()); });
}

void ZebHttpReset(void* client) noexcept {
    OnClient(client, [](CZebNet& c) { c.Reset(); });
}

std::int32_t ZebHttpGet(void* client, std::int32_t port, const char* path, void* query, const char* file,
                        std::int32_t append) noexcept {
    return OnClient(client, kFalse, [&](CZebNet& c) {
        // `query` may be null for a request with no document, but a non-null handle of another
        // kind fails through WithDocument.
        return WithDocument(c, query, [&](CZebCmd* q) { return c.Get(port, path, q, file, append != 0); });
    });
}

std::int32_t ZebHttpPost(void* client, std::int32_t port, const char* path, void* document) noexcept {
    return OnClient(client, kFalse, [&](CZebNet& c) {
        return WithDocument(c, document, [&](CZebCmd* d) { return c.Post(port, path, d); });
    });
}

std::int32_t ZebHttpOpen(void* client, std::int32_t port) noexcept {
    return OnClient(client, kFalse, [&](CZebNet& c) { return c.Open(port) ? kTrue : kFalse; });
}

void ZebHttpClose(void* client) noexcept {
    OnClient(client, [](CZebNet& c) { c.Close(); });
}

std::int32_t ZebHttpRequest(void* client, std::int32_t isGet, const char* path, void* document) noexcept {
    return OnClient(client, kFalse, [&](CZebNet& c) {
        return WithDocument(c, document, [&](CZebCmd* d) { return c.Request(isGet, path, d); });
    });
}

std::int32_t ZebHttpRead(void* client, void* buffer, std::int32_t size, std::int32_t* got) noexcept {
    return OnClient(client, kFalse, [&](CZebNet& c) { return c.Read(buffer, size, got) ? kTrue : kFalse; });
}

std::int32_t ZebHttpReadXml(void* client, void* document) noexcept {
    return OnClient(client, kFalse, [&](CZebNet& c) {
        // Here a missing or wrong-kind document gives kFalse without setting any last error,
        // unlike the WithDocument calls above.
        CZebCmd* d = As<CZebCmd>(document);
        return d && c.ReadXml(*d) ? kTrue : kFalse;
    });
}

std::int32_t ZebHttpSaveToFile(void* client, const char* path) noexcept {
    return OnClient(client, kFalse, [&](CZebNet& c) { return c.SaveToFile(path) ? kTrue : kFalse; });
}

std::int32_t ZebHttpGetStatus(void* client) noexcept {
    // An unusable handle gives status 404.
    return OnClient(client, 404, [](CZebNet& c) { return c.Status(); });
}

std::int32_t ZebHttpGetContentKind(void* client) noexcept {
    // An unusable handle gives 0, as does ZebHttpGetContentLength.
    return OnClient(client, 0, [](CZebNet& c) { return c.ContentKind(); });
}

std::int32_t ZebHttpGetContentLength(void* client) noexcept {
    return OnClient(client, 0, [](CZebNet& c) { return c.ContentLength(); });
}

void ZebHttpSetUserAgent(void* client, const char* text) noexcept {
    OnClient(client, [&](CZebNet& c) { c.SetUserAgent(text); });
}

void ZebHttpSetCredentials(void* client, const char* user, const char* password) noexcept {
    OnClient(client, [&](CZebNet& c) { c.SetCredentials(user, password); });
}

void ZebHttpSetTimeouts(void* client, std::int32_t connectMs, std::int32_t retries, std::int32_t sendMs,
                        std::int32_t receiveMs) noexcept {
    OnClient(client, [&](CZebNet& c) { c.SetTimeouts(connectMs, retries, sendMs, receiveMs); });
}

void ZebHttpSetAccessType(void* client, std::int32_t type) noexcept {
    OnClient(client, [&](CZebNet& c) { c.SetAccessType(type); });
}

void ZebHttpSetSecure(void* client, std::int32_t secure) noexcept {
    // Any non-zero value turns secure mode on.
    OnClient(client, [&](CZebNet& c) { c.SetSecure(secure != 0); });
}

void ZebHttpSetProgressDialog(void* client, std::int32_t delayMs, const char* title, const char* message,
                              const char* cancelCaption) noexcept {
    OnClient(client, [&](CZebNet& c) { c.SetProgressDialog(delayMs, title, message, cancelCaption); });
}

// The entry table.

namespace {

// Slot k holds ordinal k + 2.
void* const kEntries[kEntryTableFilledSlots] = {
    reinterpret_cast<void*>(&ZebXmlCreate),          reinterpret_cast<void*>(&ZebXmlDestroy),
    reinterpret_cast<void*>(&ZebXmlReset),           reinterpret_cast<void*>(&ZebXmlGetLastError),
    reinterpret_cast<void*>(&ZebXmlGetBodySize),     reinterpret_cast<void*>(&ZebXmlBuildXml),
    reinterpret_cast<void*>(&ZebXmlBuildBody),       reinterpret_cast<void*>(&ZebXmlBuildUsbRequest),
    reinterpret_cast<void*>(&ZebXmlFreeBody),        reinterpret_cast<void*>(&ZebXmlReadBody),
    reinterpret_cast<void*>(&ZebXmlParse),           reinterpret_cast<void*>(&ZebXmlSetFile),
    reinterpret_cast<void*>(&ZebXmlSetFileRange),    reinterpret_cast<void*>(&ZebXmlAddFormField),
    reinterpret_cast<void*>(&ZebXmlOpenElement),     reinterpret_cast<void*>(&ZebXmlCloseElement),
    reinterpret_cast<void*>(&ZebXmlAddTextElement),  reinterpret_cast<void*>(&ZebXmlAddDecimalElement),
    reinterpret_cast<void*>(&ZebXmlAddHexElement),   reinterpret_cast<void*>(&ZebXmlFindFirst),
    reinterpret_cast<void*>(&ZebXmlFindNext),        reinterpret_cast<void*>(&ZebXmlGetParent),
    reinterpret_cast<void*>(&ZebXmlGetChild),        reinterpret_cast<void*>(&ZebXmlGetChildCount),
    reinterpret_cast<void*>(&ZebXmlGetTag),          reinterpret_cast<void*>(&ZebXmlSetText),
    reinterpret_cast<void*>(&ZebXmlGetText),         reinterpret_cast<void*>(&ZebXmlGetDecimal),
    reinterpret_cast<void*>(&ZebXmlGetHex),          reinterpret_cast<void*>(&ZebXmlSetAttributes),
    reinterpret_cast<void*>(&ZebXmlGetAttributes),   reinterpret_cast<void*>(&ZebXmlSetEncrypt),
    reinterpret_cast<void*>(&ZebXmlSetUserData),     reinterpret_cast<void*>(&ZebXmlGetUserData),
    reinterpret_cast<void*>(&ZebHttpSocketInit),     reinterpret_cast<void*>(&ZebHttpCreate),
    reinterpret_cast<void*>(&ZebHttpDestroy),        reinterpret_cast<void*>(&ZebHttpGetLastError),
    reinterpret_cast<void*>(&ZebHttpReset),          reinterpret_cast<void*>(&ZebHttpGet),
    reinterpret_cast<void*>(&ZebHttpPost),           reinterpret_cast<void*>(&ZebHttpOpen),
    reinterpret_cast<void*>(&ZebHttpClose),          reinterpret_cast<void*>(&ZebHttpRequest),
    reinterpret_cast<void*>(&ZebHttpRead),           reinterpret_cast<void*>(&ZebHttpReadXml),
    reinterpret_cast<void*>(&ZebHttpSaveToFile),     reinterpret_cast<void*>(&ZebHttpGetStatus),
    reinterpret_cast<void*>(&ZebHttpGetContentKind), reinterpret_cast<void*>(&ZebHttpGetContentLength),
    reinterpret_cast<void*>(&ZebHttpSetUserAgent),   reinterpret_cast<void*>(&ZebHttpSetCredentials),
    reinterpret_cast<void*>(&ZebHttpSetTimeouts),    reinterpret_cast<void*>(&ZebHttpSetAccessType),
    reinterpret_cast<void*>(&ZebHttpSetSecure),      reinterpret_cast<void*>(&ZebHttpSetProgressDialog),
};

}  // namespace

// Fills the caller's table of `size` bytes with the export addresses, in entry order. Not
// attached, or a null table, gives kFalse and writes nothing.
std::int32_t GetHTTPXML(void** table, std::uint32_t size) noexcept {
    if (!Attached() || !table) return kFalse;
    for (std::size_t k = 0; k < kEntryTableFilledSlots; ++k)
        if (sizeof(void*) * (k + 1) <= size) table[k] = kEntries[k];
    // kTrue only when size is at most kEntryTableSize. A larger table still gets every entry but
    // reports kFalse.
    return size <= kEntryTableSize ? kTrue : kFalse;
}
