/*
 * Builds an RSSFeed from a parsed reply. It finds CHANNEL, reads its required TITLE, LINK and
 * LASTBUILDDATE, and hands each item to an AnalyzeItem. A missing element, or a feed that fails
 * IsValid, throws InvalidRSSFeed.
 */
#include "Tessel/OB/AnalyzeRSSFeed.h"

#include "Tessel/Exceptions.h"
#include "Tessel/OB/AnalyzeItem.h"

namespace Tessel {
namespace OB {

namespace XML = HTTP::XML;

struct AnalyzeRSSFeed::Pimpl {
    XML::Parser::Iterator channel;

    XML::Parser::Iterator Find(const XML::Path& path) const {
        const XML::Parser::Iterator found = XML::Find(channel, path);
        if (found.IsEnd()) BOOST_THROW_EXCEPTION(InvalidRSSFeed());
        return found;
    }
};

AnalyzeRSSFeed::AnalyzeRSSFeed() : pimpl_(new Pimpl) {}

std::unique_ptr<RSS::RSSFeed> AnalyzeRSSFeed::operator()(XML::Parser& reply) const {
    Pimpl& p = *pimpl_;
    // Pimpl's Find searches under this channel, so the channel must be set before any Find.
    p.channel = reply.FindFirst("CHANNEL");
    if (p.channel.IsEnd()) BOOST_THROW_EXCEPTION(InvalidRSSFeed());
    const std::string title = (*p.Find({"TITLE"})).GetString();
    const std::string link = (*p.Find({"LINK"})).GetString();
    const std::string date = (*p.Find({"LASTBUILDDATE"})).GetString();
    RSS::RSSFeed::ItemSequence items;
    const AnalyzeItem analyze;
    // Every sibling from the first item on is an item, whatever its name.
    for (XML::Parser::Iterator item = XML::Find(p.channel, {"ITEM"}); !item.IsEnd(); ++item)
        items.push_back(analyze(item));
    auto feed = std::make_unique<RSS::RSSFeed>(title, link, date, items);
    // Validity is checked only after every item is parsed, so a bad item throws before this check
    // runs.
    if (!feed->IsValid()) BOOST_THROW_EXCEPTION(InvalidRSSFeed());
    return feed;
}

}  // namespace OB
}  // namespace Tessel
