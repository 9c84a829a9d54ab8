/*
 * Reads a parsed XML reply. Parser loads bytes into the library document and finds elements by
 * tag, Node reads an element's number or text, and Iterator walks siblings, remembering its
 * position among its parent's children once that is known.
 */
#include "Tessel/HTTP/Parser.h"

#include <limits>

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/TagTable.h"
#include "obxxpars/obxxpars.h"

namespace Tessel {
namespace HTTP {
namespace XML {

std::int32_t Node::GetDecimal() const {
    std::int32_t value = 0;
    // The library refuses texts that overflow 32 bits, so a large number never reads as a small one.
    if (!ZebXmlGetDecimal(handle_, &value)) BOOST_THROW_EXCEPTION(InvalidContentType());
    return value;
}

std::string Node::GetString() const {
    const char* text = ZebXmlGetText(handle_);
    if (!text) BOOST_THROW_EXCEPTION(InvalidContentType());
    return text;
}

std::int32_t Parser::Iterator::Index() const noexcept {
    // Computed on first use by scanning the parent's children, then cached. A node with no parent,
    // or one not found among them, counts as index 0.
    if (index_ != kUnknown) return index_;
    index_ = 0;
    void* const parent = ZebXmlGetParent(node_);
    if (!parent) return index_;
    const std::int32_t count = ZebXmlGetChildCount(parent);
    for (std::int32_t i = 0; i < count; ++i) {
        if (ZebXmlGetChild(parent, i) == node_) {
            index_ = i;
            break;
        }
    }
    return index_;
}

const char* Parser::Iterator::Name() const noexcept {
    return node_ ? TagTable::Name(ZebXmlGetTag(node_)) : nullptr;
}

Parser::Iterator& Parser::Iterator::operator++() noexcept {
    if (!node_) return *this;
    void* const parent = ZebXmlGetParent(node_);
    // Steps to the child after this one's index, so siblings are visited in the parent's order.
    index_ = Index() + 1;
    node_ = parent ? ZebXmlGetChild(parent, index_) : nullptr;
    return *this;
}

Parser::Iterator Parser::Iterator::operator++(int) noexcept {
    Iterator before = *this;
    ++*this;
    return before;
}

Parser::Parser() : document_(Zcmd::Create()) {}

bool Parser::Load(const void* data, std::size_t size) {
    // Empty or null data, or more than the library's 32-bit size can hold, is refused before the
    // reset, so the previous document stays intact.
    if (size == 0 || !data) return false;
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    void* const document = document_->Handle();
    ZebXmlReset(document);
    return ZebXmlParse(document, data, static_cast<std::int32_t>(size)) != 0;
}

Parser::Iterator Parser::FindFirst(std::string_view name) {
    return Iterator(ZebXmlFindFirst(document_->Handle(), TagTable::Index(name)));
}

Parser::Iterator Parser::FindNext(std::string_view name) {
    return Iterator(ZebXmlFindNext(document_->Handle(), TagTable::Index(name)));
}

void* Parser::Handle() const noexcept {
    return document_->Handle();
}

// Descends one path name per step, taking the first child with that name. A step with no match
// yields the end iterator and the remaining names are skipped, so {"a","b"} under a node with no
// "a" child gives end.
Parser::Iterator Find(const Parser::Iterator& start, const Path& path) {
    Parser::Iterator current = start;
    for (const std::string& name : path) {
        if (current.IsEnd()) break;
        // The first child starts with its index known as 0, so stepping past it needs no scan.
        Parser::Iterator child(ZebXmlGetChild(current.Handle(), 0), 0);
        while (!child.IsEnd()) {
            const char* childName = child.Name();
            if (childName && name == childName) break;
            ++child;
        }
        current = child;
    }
    return current;
}

}  // namespace XML
}  // namespace HTTP
}  // namespace Tessel
