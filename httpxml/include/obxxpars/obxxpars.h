/*
 * Declares the library's C interface: document functions that build, parse and write XML trees
 * over the caller's element names, HTTP client functions that send those documents and read
 * replies, and the constants a caller needs to bind them. A caller can link against the exports
 * directly, load kLibraryName and look each one up by the names in kOrdinals, or call GetHTTPXML
 * once for a filled entry table. Each slot or looked-up pointer is cast to the matching Fn type of
 * its ordinal before the call. Nodes are valid only while their document lives, so every node
 * pointer must be dropped before ZebXmlDestroy.
 */
#pragma once

// obxxpars: XML command documents (a tree over the caller's table of element names, a UTF-8
// writer and reader, element texts that travel scrambled) and an HTTP client. Every export is
// failure-safe: it returns FALSE, NULL or a neutral value and keeps the cause in the handle's last
// error (or the thread's, for a create function). Handles are opaque; documents and clients are
// released with ZebXmlDestroy or ZebHttpDestroy, nodes belong to their document.

#include <cstddef>
#include <cstdint>

#include "platform/dynlib.h"

// extern "C" keeps the export names unmangled, so lookups by the texts in kOrdinals find them;
// default visibility exports them even when the build hides other symbols by default.
#define OBXXPARS_API extern "C" __attribute__((visibility("default")))

// Ordinal 1: fills the caller's entry table with ordinals 2 to 57; see the constants below.
OBXXPARS_API std::int32_t GetHTTPXML(void** table, std::uint32_t size) noexcept;

// Documents (ordinals 2 to 35).
OBXXPARS_API void* ZebXmlCreate(const char* const* elementNames) noexcept;
// Every node pointer taken from this document is invalid once this returns.
OBXXPARS_API void ZebXmlDestroy(void* document) noexcept;
OBXXPARS_API void ZebXmlReset(void* document) noexcept;
// After a failed ZebXmlParse the reader's fuzz test expects a nonzero code here, so zero is read
// as "no error recorded".
OBXXPARS_API std::int32_t ZebXmlGetLastError(void* document) noexcept;
// The fuzz test reads this after a successful ZebXmlBuildXml, sizes its buffer to this value plus
// one, and expects it never to be negative.
OBXXPARS_API std::int32_t ZebXmlGetBodySize(void* document) noexcept;
// In the fuzz test the sequence is ZebXmlBuildXml, ZebXmlGetBodySize, ZebXmlReadBody,
// ZebXmlFreeBody; that test reads the body only after this returns nonzero.
OBXXPARS_API std::int32_t ZebXmlBuildXml(void* document) noexcept;
OBXXPARS_API std::int32_t ZebXmlBuildBody(void* document) noexcept;
// method and escape are plain 32-bit integers, not bool, to keep the C calling form the same
// through the entry table.
OBXXPARS_API std::int32_t ZebXmlBuildUsbRequest(void* document, std::int32_t method, const char* path,
                                                std::int32_t escape) noexcept;
// Ends the body built by ZebXmlBuildXml or ZebXmlBuildBody; the fuzz test calls it after the read.
OBXXPARS_API void ZebXmlFreeBody(void* document) noexcept;
// size is the buffer's capacity in bytes and *got receives the count written; the fuzz test passes
// a buffer one byte larger than ZebXmlGetBodySize and expects *got not to exceed the body size.
OBXXPARS_API std::int32_t ZebXmlReadBody(void* document, void* buffer, std::int32_t size,
                                         std::uint32_t* got) noexcept;
// size is a signed 32-bit count, so a caller holding a std::size_t length casts it, as the fuzz
// test does; a nonzero result means a tree is ready for the search and node reads.
OBXXPARS_API std::int32_t ZebXmlParse(void* document, const void* data, std::int32_t size) noexcept;
OBXXPARS_API void ZebXmlSetFile(void* document, const char* path) noexcept;
OBXXPARS_API void ZebXmlSetFileRange(void* document, std::int32_t offset, std::int32_t length) noexcept;
OBXXPARS_API void ZebXmlAddFormField(void* document, const char* name, const char* value) noexcept;
// Returns a node of the document, like the other element-adding calls, so the pointer has the
// document's lifetime.
OBXXPARS_API void* ZebXmlOpenElement(void* document, std::int32_t tag) noexcept;
OBXXPARS_API void* ZebXmlCloseElement(void* document) noexcept;
OBXXPARS_API void* ZebXmlAddTextElement(void* document, std::int32_t tag, const char* text) noexcept;
OBXXPARS_API void* ZebXmlAddDecimalElement(void* document, std::int32_t tag, std::int32_t value) noexcept;
OBXXPARS_API void* ZebXmlAddHexElement(void* document, std::int32_t tag, std::uint32_t value,
                                       std::uint32_t format) noexcept;
// Takes a table index; the fuzz test also passes -1 and treats the node it gets as a place to
// start a full walk of the tree.
OBXXPARS_API void* ZebXmlFindFirst(void* document, std::int32_t tag) noexcept;
// Takes only the document and a tag, no node, so the search position lives in the document and one
// search per document runs at a time; ZebXmlFindFirst must come first.
OBXXPARS_API void* ZebXmlFindNext(void* document, std::int32_t tag) noexcept;
// In the fuzz test this is followed up the tree until it returns NULL, which marks the top node.
OBXXPARS_API void* ZebXmlGetParent(void* node) noexcept;
// index counts from 0; the fuzz test expects NULL at index ZebXmlGetChildCount(node), one past the
// last child, and expects each child's ZebXmlGetParent to be this node.
OBXXPARS_API void* ZebXmlGetChild(void* node, std::int32_t index) noexcept;
OBXXPARS_API std::int32_t ZebXmlGetChildCount(void* node) noexcept;
// An index into the name table given to ZebXmlCreate; the fuzz test accepts -1 up to the table's
// entry count.
OBXXPARS_API std::int32_t ZebXmlGetTag(void* node) noexcept;
OBXXPARS_API void ZebXmlSetText(void* node, const char* text) noexcept;
OBXXPARS_API const char* ZebXmlGetText(void* node) noexcept;
// The value goes to *out; the result tells whether the text could be read as a number.
OBXXPARS_API std::int32_t ZebXmlGetDecimal(void* node, std::int32_t* out) noexcept;
// Same pattern as ZebXmlGetDecimal, with an unsigned value.
OBXXPARS_API std::int32_t ZebXmlGetHex(void* node, std::uint32_t* out) noexcept;
OBXXPARS_API void ZebXmlSetAttributes(void* node, const char* text) noexcept;
OBXXPARS_API const char* ZebXmlGetAttributes(void* node) noexcept;
// on is a 32-bit flag; the fuzz test sets it on PASSWORD nodes after the parse, before it reads
// their text.
OBXXPARS_API void ZebXmlSetEncrypt(void* node, std::int32_t on) noexcept;
// One 32-bit value kept per document, not per node, for the caller's own use.
OBXXPARS_API void ZebXmlSetUserData(void* document, std::int32_t value) noexcept;
OBXXPARS_API std::int32_t ZebXmlGetUserData(void* document) noexcept;

// HTTP clients (ordinals 36 to 57).
OBXXPARS_API std::int32_t ZebHttpSocketInit() noexcept;
// A create function, so a failure is read from the thread's last error, not from a handle.
OBXXPARS_API void* ZebHttpCreate(const char* host) noexcept;
// Releases a client from ZebHttpCreate, never a document.
OBXXPARS_API void ZebHttpDestroy(void* handle) noexcept;
OBXXPARS_API std::int32_t ZebHttpGetLastError(void* client) noexcept;
OBXXPARS_API void ZebHttpReset(void* client) noexcept;
// port, path and file are given per call, so one client can reach several ports of its host.
OBXXPARS_API std::int32_t ZebHttpGet(void* client, std::int32_t port, const char* path, void* query,
                                     const char* file, std::int32_t append) noexcept;
// The document's body is what the request sends; the document stays owned by the caller.
OBXXPARS_API std::int32_t ZebHttpPost(void* client, std::int32_t port, const char* path,
                                      void* document) noexcept;
OBXXPARS_API std::int32_t ZebHttpOpen(void* client, std::int32_t port) noexcept;
OBXXPARS_API void ZebHttpClose(void* client) noexcept;
OBXXPARS_API std::int32_t ZebHttpRequest(void* client, std::int32_t isGet, const char* path,
                                         void* document) noexcept;
OBXXPARS_API std::int32_t ZebHttpRead(void* client, void* buffer, std::int32_t size,
                                      std::int32_t* got) noexcept;
// Fills a caller-created document from the reply, in place of ZebXmlParse on bytes the caller
// holds.
OBXXPARS_API std::int32_t ZebHttpReadXml(void* client, void* document) noexcept;
OBXXPARS_API std::int32_t ZebHttpSaveToFile(void* client, const char* path) noexcept;
OBXXPARS_API std::int32_t ZebHttpGetStatus(void* client) noexcept;
// One of the kKind constants below.
OBXXPARS_API std::int32_t ZebHttpGetContentKind(void* client) noexcept;
OBXXPARS_API std::int32_t ZebHttpGetContentLength(void* client) noexcept;
OBXXPARS_API void ZebHttpSetUserAgent(void* client, const char* text) noexcept;
OBXXPARS_API void ZebHttpSetCredentials(void* client, const char* user, const char* password) noexcept;
// The names give the units: connectMs, sendMs and receiveMs are milliseconds, retries is a count.
OBXXPARS_API void ZebHttpSetTimeouts(void* client, std::int32_t connectMs, std::int32_t retries,
                                     std::int32_t sendMs, std::int32_t receiveMs) noexcept;
OBXXPARS_API void ZebHttpSetAccessType(void* client, std::int32_t type) noexcept;
OBXXPARS_API void ZebHttpSetSecure(void* client, std::int32_t secure) noexcept;
OBXXPARS_API void ZebHttpSetProgressDialog(void* client, std::int32_t delayMs, const char* title,
                                           const char* message, const char* cancelCaption) noexcept;

namespace obxxpars {

// Function types, one per ordinal, for callers of the entry table or of a run-time binding.
using GetHTTPXMLFn = decltype(&GetHTTPXML);                              // 1
using ZebXmlCreateFn = decltype(&ZebXmlCreate);                          // 2
using ZebXmlDestroyFn = decltype(&ZebXmlDestroy);                        // 3
using ZebXmlResetFn = decltype(&ZebXmlReset);                            // 4
using ZebXmlGetLastErrorFn = decltype(&ZebXmlGetLastError);              // 5
using ZebXmlGetBodySizeFn = decltype(&ZebXmlGetBodySize);                // 6
using ZebXmlBuildXmlFn = decltype(&ZebXmlBuildXml);                      // 7
using ZebXmlBuildBodyFn = decltype(&ZebXmlBuildBody);                    // 8
using ZebXmlBuildUsbRequestFn = decltype(&ZebXmlBuildUsbRequest);        // 9
using ZebXmlFreeBodyFn = decltype(&ZebXmlFreeBody);                      // 10
using ZebXmlReadBodyFn = decltype(&ZebXmlReadBody);                      // 11
using ZebXmlParseFn = decltype(&ZebXmlParse);                            // 12
using ZebXmlSetFileFn = decltype(&ZebXmlSetFile);                        // 13
using ZebXmlSetFileRangeFn = decltype(&ZebXmlSetFileRange);              // 14
using ZebXmlAddFormFieldFn = decltype(&ZebXmlAddFormField);              // 15
using ZebXmlOpenElementFn = decltype(&ZebXmlOpenElement);                // 16
using ZebXmlCloseElementFn = decltype(&ZebXmlCloseElement);              // 17
using ZebXmlAddTextElementFn = decltype(&ZebXmlAddTextElement);          // 18
using ZebXmlAddDecimalElementFn = decltype(&ZebXmlAddDecimalElement);    // 19
using ZebXmlAddHexElementFn = decltype(&ZebXmlAddHexElement);            // 20
using ZebXmlFindFirstFn = decltype(&ZebXmlFindFirst);                    // 21
using ZebXmlFindNextFn = decltype(&ZebXmlFindNext);                      // 22
using ZebXmlGetParentFn = decltype(&ZebXmlGetParent);                    // 23
using ZebXmlGetChildFn = decltype(&ZebXmlGetChild);                      // 24
using ZebXmlGetChildCountFn = decltype(&ZebXmlGetChildCount);            // 25
using ZebXmlGetTagFn = decltype(&ZebXmlGetTag);                          // 26
using ZebXmlSetTextFn = decltype(&ZebXmlSetText);                        // 27
using ZebXmlGetTextFn = decltype(&ZebXmlGetText);                        // 28
using ZebXmlGetDecimalFn = decltype(&ZebXmlGetDecimal);                  // 29
using ZebXmlGetHexFn = decltype(&ZebXmlGetHex);                          // 30
using ZebXmlSetAttributesFn = decltype(&ZebXmlSetAttributes);            // 31
using ZebXmlGetAttributesFn = decltype(&ZebXmlGetAttributes);            // 32
using ZebXmlSetEncryptFn = decltype(&ZebXmlSetEncrypt);                  // 33
using ZebXmlSetUserDataFn = decltype(&ZebXmlSetUserData);                // 34
using ZebXmlGetUserDataFn = decltype(&ZebXmlGetUserData);                // 35
using ZebHttpSocketInitFn = decltype(&ZebHttpSocketInit);                // 36
using ZebHttpCreateFn = decltype(&ZebHttpCreate);                        // 37
using ZebHttpDestroyFn = decltype(&ZebHttpDestroy);                      // 38
using ZebHttpGetLastErrorFn = decltype(&ZebHttpGetLastError);            // 39
using ZebHttpResetFn = decltype(&ZebHttpReset);                          // 40
using ZebHttpGetFn = decltype(&ZebHttpGet);                              // 41
using ZebHttpPostFn = decltype(&ZebHttpPost);                            // 42
using ZebHttpOpenFn = decltype(&ZebHttpOpen);                            // 43
using ZebHttpCloseFn = decltype(&ZebHttpClose);                          // 44
using ZebHttpRequestFn = decltype(&ZebHttpRequest);                      // 45
using ZebHttpReadFn = decltype(&ZebHttpRead);                            // 46
using ZebHttpReadXmlFn = decltype(&ZebHttpReadXml);                      // 47
using ZebHttpSaveToFileFn = decltype(&ZebHttpSaveToFile);                // 48
using ZebHttpGetStatusFn = decltype(&ZebHttpGetStatus);                  // 49
using ZebHttpGetContentKindFn = decltype(&ZebHttpGetContentKind);        // 50
using ZebHttpGetContentLengthFn = decltype(&ZebHttpGetContentLength);    // 51
using ZebHttpSetUserAgentFn = decltype(&ZebHttpSetUserAgent);            // 52
using ZebHttpSetCredentialsFn = decltype(&ZebHttpSetCredentials);        // 53
using ZebHttpSetTimeoutsFn = decltype(&ZebHttpSetTimeouts);              // 54
using ZebHttpSetAccessTypeFn = decltype(&ZebHttpSetAccessType);          // 55
using ZebHttpSetSecureFn = decltype(&ZebHttpSetSecure);                  // 56
using ZebHttpSetProgressDialogFn = decltype(&ZebHttpSetProgressDialog);  // 57

// The file name to give the dynamic loader when binding at run time rather than at link time.
inline constexpr const char* kLibraryName = "obxxpars.so";

// Content kinds: the numbers that name a body's type in a request and classify a reply's type
// (ZebHttpGetContentKind).
inline constexpr std::int32_t kKindNone = 0;
// 1 to 8 are file types of a body or reply; 100 and 101 stand apart from that run and name form
// bodies.
inline constexpr std::int32_t kKindOctetStream = 1;
inline constexpr std::int32_t kKindXml = 2;
inline constexpr std::int32_t kKindHtml = 3;
inline constexpr std::int32_t kKindText = 4;
inline constexpr std::int32_t kKindTiff = 5;
inline constexpr std::int32_t kKindPdf = 6;
inline constexpr std::int32_t kKindJpeg = 7;
inline constexpr std::int32_t kKindPng = 8;
inline constexpr std::int32_t kKindUrlEncoded = 100;
inline constexpr std::int32_t kKindMultipart = 101;

// Entry table of GetHTTPXML: pointer-sized slots, slot k holding ordinal k + 2. A table of
// kEntryTableSlots slots (kEntryTableSize bytes) is the largest size accepted; its last slot is
// left as it was.
inline constexpr std::size_t kEntryTableFilledSlots = 56;
// GetHTTPXML fills 56 slots, ordinals 2 to 57 at slots 0 to 55: slot 0 holds ZebXmlCreate and slot
// 55 ZebHttpSetProgressDialog, so slot 56 is the one left as it was.
inline constexpr std::size_t kEntryTableSlots = 57;
// In bytes: with 8-byte pointers, 57 × 8 = 456.
inline constexpr std::size_t kEntryTableSize = kEntryTableSlots * sizeof(void*);

// The ordinal of every export.
inline constexpr platform::Ordinal kOrdinals[] = {
    {1, "GetHTTPXML"},
    {2, "ZebXmlCreate"},
    {3, "ZebXmlDestroy"},
    {4, "ZebXmlReset"},
    {5, "ZebXmlGetLastError"},
    {6, "ZebXmlGetBodySize"},
    {7, "ZebXmlBuildXml"},
    {8, "ZebXmlBuildBody"},
    {9, "ZebXmlBuildUsbRequest"},
    {10, "ZebXmlFreeBody"},
    {11, "ZebXmlReadBody"},
    {12, "ZebXmlParse"},
    {13, "ZebXmlSetFile"},
    {14, "ZebXmlSetFileRange"},
    {15, "ZebXmlAddFormField"},
    {16, "ZebXmlOpenElement"},
    {17, "ZebXmlCloseElement"},
    {18, "ZebXmlAddTextElement"},
    {19, "ZebXmlAddDecimalElement"},
    {20, "ZebXmlAddHexElement"},
    {21, "ZebXmlFindFirst"},
    {22, "ZebXmlFindNext"},
    {23, "ZebXmlGetParent"},
    {24, "ZebXmlGetChild"},
    {25, "ZebXmlGetChildCount"},
    {26, "ZebXmlGetTag"},
    {27, "ZebXmlSetText"},
    {28, "ZebXmlGetText"},
    {29, "ZebXmlGetDecimal"},
    {30, "ZebXmlGetHex"},
    {31, "ZebXmlSetAttributes"},
    {32, "ZebXmlGetAttributes"},
    {33, "ZebXmlSetEncrypt"},
    {34, "ZebXmlSetUserData"},
    {35, "ZebXmlGetUserData"},
    {36, "ZebHttpSocketInit"},
    {37, "ZebHttpCreate"},
    {38, "ZebHttpDestroy"},
    {39, "ZebHttpGetLastError"},
    {40, "ZebHttpReset"},
    {41, "ZebHttpGet"},
    {42, "ZebHttpPost"},
    {43, "ZebHttpOpen"},
    {44, "ZebHttpClose"},
    {45, "ZebHttpRequest"},
    {46, "ZebHttpRead"},
    {47, "ZebHttpReadXml"},
    {48, "ZebHttpSaveToFile"},
    {49, "ZebHttpGetStatus"},
    {50, "ZebHttpGetContentKind"},
    {51, "ZebHttpGetContentLength"},
    {52, "ZebHttpSetUserAgent"},
    {53, "ZebHttpSetCredentials"},
    {54, "ZebHttpSetTimeouts"},
    {55, "ZebHttpSetAccessType"},
    {56, "ZebHttpSetSecure"},
    {57, "ZebHttpSetProgressDialog"},
};

}  // namespace obxxpars
