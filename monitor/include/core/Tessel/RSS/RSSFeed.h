#pragma once

// A machine's event feed: title, link, date (an RFC 822 text) and the items in feed order. A value
// type: copies are deep.

#include <string>
#include <vector>

#include <boost/serialization/access.hpp>

#include "Tessel/RSS/Item.h"
#include "vantrel/cloner.h"

namespace Tessel {
namespace RSS {

class RSSFeed {
public:
    using ItemSequence = std::vector<Item>;

    struct Pimpl;

    // Empty title, link and date; no items.
    RSSFeed();
    RSSFeed(const std::string& title, const std::string& link, const std::string& date,
            const ItemSequence& items);

    const std::string& Title() const;
    const std::string& Link() const;
    const std::string& Date() const;
    const ItemSequence& ItemList() const;

    // The date and every item's publication date name real calendar dates; no items is valid.
    bool IsValid() const;

    // The first item of `current` that `previous` did not have: the one after the last occurrence in
    // `current` of the guid of `previous`'s last item (compared byte for byte). Every item is new when
    // `previous` has no items or no item of `current` carries that guid.
    static ItemSequence::const_iterator FindFirstNewItem(const RSSFeed& previous, const RSSFeed& current);

private:
    friend class boost::serialization::access;

    template <class Archive>
    void serialize(Archive& archive, unsigned int version);

    vantrel::cloner<Pimpl> pimpl_;
};

}  // namespace RSS
}  // namespace Tessel
