#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "httpxml/Handle.h"

namespace obxxpars {

// One element of a document's tree, owned by its parent (the root by its document).
class CXmlNode : public ZebObject {
public:
    // Flag bit: the text travels scrambled.
    static constexpr std::uint32_t kScramble = 0x1;

    CXmlNode() = default;
    CXmlNode(std::int32_t tag, std::string name, std::string attributes, std::string text);

    std::int32_t Tag() const noexcept { return tag_; }
    const std::string& Name() const noexcept { return name_; }
    const std::string& Attributes() const noexcept { return attributes_; }
    const std::string& Text() const noexcept { return text_; }
    std::uint32_t Flags() const noexcept { return flags_; }
    bool Scrambled() const noexcept { return (flags_ & kScramble) != 0; }
    CXmlNode* Parent() const noexcept { return parent_; }
    std::size_t ChildCount() const noexcept { return children_.size(); }
    // Null when `index` is outside the children.
    CXmlNode* Child(std::int64_t index) const noexcept;
    const std::vector<std::unique_ptr<CXmlNode>>& Children() const noexcept { return children_; }

    // The whole text as an optional sign and decimal digits within 32 bits; false leaves `out`.
    bool DecimalValue(std::int32_t& out) const noexcept;
    // The hexadecimal digits after the last "x" (or all of them), at most 8 significant ones.
    bool HexValue(std::uint32_t& out) const noexcept;

    void SetText(std::string text) { text_ = std::move(text); }
    void SetAttributes(std::string attributes) { attributes_ = std::move(attributes); }
    void SetScrambled(bool on) noexcept { flags_ = on ? (flags_ | kScramble) : (flags_ & ~kScramble); }

    // Appends `child` as the last child and returns it.
    CXmlNode* Append(std::unique_ptr<CXmlNode> child);

    // Destroys the children and empties everything: no name, no texts, no flags, tag -1, no parent.
    void Clear() noexcept;

    // The node after this one in document order (a node before its children, children in order),
    // staying inside the subtree of `top`; this node's own children are skipped unless `descend`.
    CXmlNode* NextInDocument(const CXmlNode& top, bool descend) const noexcept;

private:
    std::int32_t tag_ = -1;
    std::string name_;
    std::string attributes_;
    std::string text_;
    std::uint32_t flags_ = 0;
    CXmlNode* parent_ = nullptr;
    std::size_t index_ = 0;  // among the parent's children
    std::vector<std::unique_ptr<CXmlNode>> children_;
};

}  // namespace obxxpars
