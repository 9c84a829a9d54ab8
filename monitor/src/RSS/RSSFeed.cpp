/*
 * Keeps a feed's title, link, date and item list behind a pimpl, and the accessors return
 * references into it. Validity requires the feed date and every item's pub date to be calendar
 * dates. FindFirstNewItem compares two snapshots of a feed by the guid of the last item seen and
 * returns where the unseen items begin. Serialization writes the three texts and then the items,
 * with a cap on the stored item count.
 */
#include "Tessel/RSS/RSSFeed.h"

#include <algorithm>

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include "Tessel/RSS/EventTime.h"
#include "Tessel/Serialization/CheckedXmlWiarchive.h"
#include "Tessel/Serialization/Collections.h"
#include "Tessel/Serialization/NarrowText.h"

namespace Tessel {
namespace RSS {
namespace {

// Far beyond any machine's feed; a larger count in a stored feed marks a damaged file.
constexpr std::size_t kMaxStoredItems = 100000;

}  // namespace

// Fields are filled in declaration order by the aggregate initializer below.
struct RSSFeed::Pimpl {
    std::string Title;
    std::string Link;
    std::string Date;
    ItemSequence ItemList;
};

// All fields start empty.
RSSFeed::RSSFeed() : pimpl_(new Pimpl) {}

RSSFeed::RSSFeed(const std::string& title, const std::string& link, const std::string& date,
                 const ItemSequence& items)
    : pimpl_(new Pimpl{title, link, date, items}) {}

const std::string& RSSFeed::Title() const {
    return pimpl_->Title;
}
const std::string& RSSFeed::Link() const {
    return pimpl_->Link;
}
const std::string& RSSFeed::Date() const {
    return pimpl_->Date;
}
const RSSFeed::ItemSequence& RSSFeed::ItemList() const {
    return pimpl_->ItemList;
}

// With an empty item list, only the feed date decides, since all_of on an empty range is true.
bool RSSFeed::IsValid() const {
    if (!IsCalendarTimeString(pimpl_->Date)) return false;
    return std::all_of(pimpl_->ItemList.begin(), pimpl_->ItemList.end(),
                       [](const Item& item) { return item.IsValid(); });
}

// The result points into current's list and stays usable only while current lives. Example:
// previous holds guids a,b,c and current holds b,c,d,e; the last seen guid is c, the reverse
// search finds c at index 1, and the base points at d, so d and e are new. If c is current's last
// item, the result is end and nothing is new.
RSSFeed::ItemSequence::const_iterator RSSFeed::FindFirstNewItem(const RSSFeed& previous,
                                                                const RSSFeed& current) {
    const ItemSequence& items = current.ItemList();
    // A first run with no previous items treats every current item as new.
    if (previous.ItemList().empty()) return items.begin();
    const std::string& lastSeen = previous.ItemList().back().Guid();
    // Searching from the back picks the last occurrence if a guid repeats. If no item matches,
    // every item is treated as new.
    const auto match =
        std::find_if(items.rbegin(), items.rend(), [&](const Item& item) { return item.Guid() == lastSeen; });
    // The reverse iterator's base is the position just after the match.
    return match == items.rend() ? items.begin() : match.base();
}

template <class Archive>
void RSSFeed::serialize(Archive& archive, unsigned int) {
    Serialization::SerializeNarrow(archive, "Title", pimpl_->Title);
    Serialization::SerializeNarrow(archive, "Link", pimpl_->Link);
    Serialization::SerializeNarrow(archive, "Date", pimpl_->Date);
    // The item list is written and read through BoundedVector, which is bound to ItemList and
    // given the kMaxStoredItems cap.
    Serialization::BoundedVector<Item> items(pimpl_->ItemList, kMaxStoredItems);
    archive& boost::serialization::make_nvp("ItemList", items);
}

template void RSSFeed::serialize(boost::archive::xml_woarchive&, unsigned int);
template void RSSFeed::serialize(boost::archive::xml_wiarchive&, unsigned int);
template void RSSFeed::serialize(Serialization::CheckedXmlWiarchive&, unsigned int);

}  // namespace RSS
}  // namespace Tessel
