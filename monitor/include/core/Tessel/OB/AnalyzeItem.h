#pragma once

// Turns one item element of a feed reply into an item of the feed model, its description reduced
// to a link or to lines of table cells.

#include "Tessel/HTTP/Parser.h"
#include "Tessel/RSS/Item.h"
#include "vantrel/cloner.h"

namespace Tessel {
namespace OB {

class AnalyzeItem {
public:
    struct Pimpl;

    AnalyzeItem();

    // A missing TITLE, CATEGORY, GUID or PUBDATE throws Tessel::OB::InvalidRSSFeed, a missing
    // DESCRIPTION Tessel::HTTP::InvalidContentType.
    RSS::Item operator()(const HTTP::XML::Parser::Iterator& item) const;

    // The description's markup reduced: the first link's href, else every TD text followed by a
    // line feed, else "" (also for text that is not XML).
    static std::string ReduceDescription(const std::string& markup);

private:
    // Holds the positions of the call in progress only.
    mutable vantrel::cloner<Pimpl> pimpl_;
};

}  // namespace OB
}  // namespace Tessel
