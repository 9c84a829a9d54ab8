/*
 * Each node owns its children through unique pointers and records its parent and its index among
 * its siblings when appended. NextInDocument walks the tree by those two links alone. DecimalValue
 * and HexValue read the node's text as numbers and leave the node unchanged.
 */
#include "zebcmd/XmlNode.h"

namespace obxxpars {

CXmlNode::CXmlNode(std::int32_t tag, std::string name, std::string attributes, std::string text)
    : tag_(tag), name_(std::move(name)), attributes_(std::move(attributes)), text_(std::move(text)) {}

CXmlNode* CXmlNode::Child(std::int64_t index) const noexcept {
    // Negative indexes are caught first, so the cast to unsigned cannot wrap them into range.
    if (index < 0 || static_cast<std::uint64_t>(index) >= children_.size()) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
}

bool CXmlNode::DecimalValue(std::int32_t& out) const noexcept {
    std::size_t i = 0;
    const bool negative = !text_.empty() && text_[0] == '-';
    if (!text_.empty() && (text_[0] == '+' || text_[0] == '-')) ++i;
    // An empty text or a lone sign has no digits and gives false.
    if (i == text_.size()) return false;
    // The magnitude is kept in 64 bits and stops growing once it is out of range.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t magnitude = 0;
    for (; i < text_.size(); ++i) {
        const char c = text_[i];
        if (c < '0' || c > '9') return false;
        // Example: "-2147483648" reaches exactly the negative limit and passes, while "2147483648"
        // without a sign exceeds 2147483647 and is refused below.
        if (magnitude <= limit) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    }
    if (magnitude > limit) return false;
    // Negating in 64 bits keeps 2147483648 representable until it becomes the int32 minimum.
    out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
    return true;
}

bool CXmlNode::HexValue(std::uint32_t& out) const noexcept {
    std::uint32_t value = 0;
    std::size_t significant = 0;
    bool digit = false;
    for (const char c : text_) {
        // Every lowercase "x" discards the digits before it, so "0x1F" and "12x1F" both give 0x1F;
        // an uppercase "X" fails as a non-digit.
        if (c == 'x') {
            value = 0;
            significant = 0;
            digit = false;
            continue;
        }
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        digit = true;
        // Leading zeros are digits but don't count toward the limit, so "000000000FF" gives 0xFF.
        if (significant == 0 && d == 0) continue;
        // Beyond 8 significant digits the number no longer fits; a later "x" starts afresh.
        if (++significant <= 8) value = (value << 4) | d;
    }
    // No digit after the last "x", as in "" or "0x", gives false.
    if (!digit || significant > 8) return false;
    out = value;
    return true;
}

CXmlNode* CXmlNode::Append(std::unique_ptr<CXmlNode> child) {
    CXmlNode* added = child.get();
    // NextInDocument climbs by these two links.
    added->parent_ = this;
    added->index_ = children_.size();
    children_.push_back(std::move(child));
    return added;
}

void CXmlNode::Clear() noexcept {
    children_.clear();
    name_.clear();
    attributes_.clear();
    text_.clear();
    flags_ = 0;
    tag_ = -1;
    parent_ = nullptr;
    index_ = 0;
}

CXmlNode* CXmlNode::NextInDocument(const CXmlNode& top, bool descend) const noexcept {
    if (descend && !children_.empty()) return children_.front().get();
    const CXmlNode* node = this;
    while (node != &top && node->parent_) {
        const auto& siblings = node->parent_->children_;
        // Example: under top > A > (B, C), after B comes C; from C the climb reaches A, finds no
        // sibling of A under top, stops at top and gives null.
        if (node->index_ + 1 < siblings.size()) return siblings[node->index_ + 1].get();
        node = node->parent_;
    }
    return nullptr;
}

}  // namespace obxxpars
