/*
 * Turns one RSS item element into an RSS::Item. The Pimpl keeps the item iterator that operator()
 * sets before any lookup, so that iterator is state shared by every call through the same object.
 * TITLE, CATEGORY, GUID and PUBDATE are required and throw InvalidRSSFeed when absent. The
 * attributes of DESCRIPTION, CATEGORY and ENCLOSURE are optional and come out as empty strings.
 * The description's text is reduced to a link or to table rows.
 */
#include "Tessel/OB/AnalyzeItem.h"

#include "Tessel/Exceptions.h"

namespace Tessel {
namespace OB {

namespace XML = HTTP::XML;

struct AnalyzeItem::Pimpl {
    XML::Parser::Iterator item;

    // A required element.
    XML::Parser::Iterator Find(const XML::Path& path) const {
        const XML::Parser::Iterator found = XML::Find(item, path);
        if (found.IsEnd()) BOOST_THROW_EXCEPTION(InvalidRSSFeed());
        return found;
    }

    // An optional element's attributes; none for a missing element.
    std::map<std::string, std::string> Attributes(const std::string& name) const {
        const XML::Parser::Iterator found = XML::Find(item, {name});
        if (found.IsEnd()) return {};
        return XML::ParseAttributes(*found);
    }
};

namespace {

// A missing name gives an empty string, so an absent attribute and an empty one look the same to
// the caller.
std::string Value(const std::map<std::string, std::string>& attributes, const std::string& name) {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
}

}  // namespace

AnalyzeItem::AnalyzeItem() : pimpl_(new Pimpl) {}

// A first A element wins, and only its href is returned. Without one, the text of every TD cell is
// joined, each followed by a newline. Markup that fails to load gives an empty string.
std::string AnalyzeItem::ReduceDescription(const std::string& markup) {
    XML::Parser description;
    if (!description.Load(markup)) return {};
    const XML::Parser::Iterator link = description.FindFirst("A");
    if (!link.IsEnd()) return Value(XML::ParseAttributes(*link), "href");
    std::string lines;
    for (XML::Parser::Iterator cell = description.FindFirst("TD"); !cell.IsEnd();
         cell = description.FindNext("TD")) {
        lines += (*cell).GetString();
        lines += '\n';
    }
    return lines;
}

RSS::Item AnalyzeItem::operator()(const XML::Parser::Iterator& item) const {
    Pimpl& p = *pimpl_;
    // Find and Attributes search from this iterator, so it must be set before either of them runs.
    p.item = item;
    std::string title = (*p.Find({"TITLE"})).GetString();
    // A missing DESCRIPTION fails in the text read, as the end iterator has no node.
    std::string description = ReduceDescription((*XML::Find(item, {"DESCRIPTION"})).GetString());
    const auto descriptionAttributes = p.Attributes("DESCRIPTION");
    std::string category = (*p.Find({"CATEGORY"})).GetString();
    const auto categoryAttributes = p.Attributes("CATEGORY");
    const auto enclosure = p.Attributes("ENCLOSURE");
    std::string guid = (*p.Find({"GUID"})).GetString();
    std::string pub = (*p.Find({"PUBDATE"})).GetString();
    return RSS::Item(std::move(title), std::move(description), Value(descriptionAttributes, "view"),
                     Value(descriptionAttributes, "type"), std::move(category),
                     Value(categoryAttributes, "id"), Value(categoryAttributes, "type"),
                     Value(categoryAttributes, "notice"), Value(enclosure, "url"), Value(enclosure, "type"),
                     Value(enclosure, "length"), std::move(guid), std::move(pub));
}

}  // namespace OB
}  // namespace Tessel
