#pragma once

// A read-only walk over a reply document of obxxpars. Iterators and nodes point into their
// document: resetting, reloading or destroying it invalidates them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Tessel/HTTP/Zcmd.h"

namespace Tessel {
namespace HTTP {
namespace XML {

// A node handle viewed for reading its text.
class Node {
public:
    explicit Node(void* handle) noexcept : handle_(handle) {}

    void* Handle() const noexcept { return handle_; }

    // The text as a whole signed decimal that fits 32 bits; anything else, and a missing node or
    // text, throws Tessel::HTTP::InvalidContentType.
    std::int32_t GetDecimal() const;
    // A copy of the text ("" for an element without text); a missing node throws
    // Tessel::HTTP::InvalidContentType.
    std::string GetString() const;

private:
    void* handle_;
};

class Parser {
public:
    // A position among siblings: a node and its index among its parent's children.
    //
    // The index of a node found by a search is looked up among its siblings only when it is asked
    // for or the iterator steps, once: a walk over many siblings found one search after another
    // stays linear.
    class Iterator {
    public:
        // The end.
        Iterator() noexcept = default;
        // The node itself, at its index among its parent's children (0 without a parent); a null
        // node gives the end.
        explicit Iterator(void* node) noexcept : node_(node), index_(node ? kUnknown : 0) {}

        void* Handle() const noexcept { return node_; }
        std::int32_t Index() const noexcept;
        bool IsEnd() const noexcept { return node_ == nullptr; }
        // The table name of the node's tag; null for a name outside the table.
        const char* Name() const noexcept;
        Node operator*() const noexcept { return Node(node_); }

        // The next sibling, or the end past the last one. A node without a parent has one position
        // only. The end stays the end.
        Iterator& operator++() noexcept;
        Iterator operator++(int) noexcept;

        // Equal when the node handles are.
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.node_ == b.node_; }

    private:
        friend Iterator Find(const Iterator& start, const std::vector<std::string>& path);
        static constexpr std::int32_t kUnknown = -1;

        Iterator(void* node, std::int32_t index) noexcept : node_(node), index_(index) {}

        void* node_ = nullptr;
        mutable std::int32_t index_ = 0;
    };

    Parser();

    // False for no bytes; otherwise the document is reset and parses the bytes: false when they are
    // not XML (or nest deeper than the library allows).
    bool Load(const void* data, std::size_t size);
    bool Load(std::string_view bytes) { return Load(bytes.data(), bytes.size()); }

    // The first element named `name` in document order (depth first from the root), and the next one
    // after the document's cursor; the end when there is none. Names outside the table are never
    // found.
    Iterator FindFirst(std::string_view name);
    Iterator FindNext(std::string_view name);

    // The library's document handle, for reading a reply into it.
    void* Handle() const noexcept;

private:
    std::shared_ptr<Zcmd> document_;
};

// The steps of a descent, element names compared exactly.
using Path = std::vector<std::string>;

// From `start`, for each name in turn: the first child of the current node with that table name; the
// end as soon as a step is missing.
Parser::Iterator Find(const Parser::Iterator& start, const Path& path);

// The node's raw attribute text split into name -> value: every name="value" pair of a name of
// ASCII letters and digits, the value trimmed and its inner runs of white space made one blank. A
// later pair replaces an earlier one; single-quoted and unquoted values are not taken.
std::map<std::string, std::string> ParseAttributes(const Node& node);

}  // namespace XML
}  // namespace HTTP
}  // namespace Tessel
