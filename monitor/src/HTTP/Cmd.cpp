/*
 * Builds an XML command document in the library's handle by streaming. A Tag opens an element, an
 * ETag closes the innermost one, and decimal or text nodes add leaf elements, with names mapped to
 * library indices through the tag table. An Encrypt marks only the next leaf added.
 */
#include "Tessel/HTTP/Cmd.h"

#include <limits>
#include <new>

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/TagTable.h"
#include "Tessel/Utility/AnsiText.h"
#include "obxcodec/obxcodec.h"
#include "obxxpars/obxxpars.h"
#include "platform/error_codes.h"

namespace Tessel {
namespace HTTP {
namespace Command {
// The text is converted to ANSI once, when the node is made.
BasicNode<std::string>::BasicNode(std::string name, const std::u16string& value)
    : name(std::move(name)), value(ToAnsi(value)) {}

// Any refusal by the library throws an HTTP SystemError with the document's last error code.
struct Cmd::Pimpl {
    std::shared_ptr<Zcmd> document = Zcmd::Create();
    bool encryptNext = false;

    [[noreturn]] void Fail() const {
        BOOST_THROW_EXCEPTION(
            Tessel::HTTP::SystemError(static_cast<std::uint32_t>(ZebXmlGetLastError(document->Handle()))));
    }

    void Added(void* node) {
        if (!node) Fail();
        // The flag outlives Tags and ETags, so Encrypt then Tag then a node encrypts that node.
        if (encryptNext) {
            ZebXmlSetEncrypt(node, 1);
            encryptNext = false;
        }
    }
};

Cmd::Cmd() : pimpl_(std::make_shared<Pimpl>()) {}

Cmd& Cmd::operator<<(const Tag& tag) {
    if (!ZebXmlOpenElement(pimpl_->document->Handle(), XML::TagTable::Index(tag.name))) pimpl_->Fail();
    return *this;
}

Cmd& Cmd::operator<<(const ETag&) {
    if (!ZebXmlCloseElement(pimpl_->document->Handle())) pimpl_->Fail();
    return *this;
}

Cmd& Cmd::operator<<(const BasicNode<std::int32_t>& node) {
    pimpl_->Added(
        ZebXmlAddDecimalElement(pimpl_->document->Handle(), XML::TagTable::Index(node.name), node.value));
    return *this;
}

Cmd& Cmd::operator<<(const BasicNode<std::string>& node) {
    pimpl_->Added(ZebXmlAddTextElement(pimpl_->document->Handle(), XML::TagTable::Index(node.name),
                                       node.value.c_str()));
    return *this;
}

Cmd& Cmd::operator<<(const Encrypt&) {
    pimpl_->encryptNext = true;
    return *this;
}

void* Cmd::Handle() const noexcept {
    return pimpl_->document->Handle();
}

}  // namespace Command
}  // namespace HTTP
}  // namespace Tessel
