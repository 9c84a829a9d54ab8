/*
 * Holds the thirteen text fields of one RSS item and moves them in at construction. Assignment
 * copies first and then swaps field by field. The item counts as valid only when its pub text is a
 * real calendar date. One serialize function handles both writing and reading, with a fixed tag
 * per field in a fixed order.
 */
#include "Tessel/RSS/Item.h"

#include <utility>

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>

#include "Tessel/RSS/EventTime.h"
#include "Tessel/Serialization/CheckedXmlWiarchive.h"
#include "Tessel/Serialization/NarrowText.h"

namespace Tessel {
namespace RSS {

Item::Item(std::string title, std::string description, std::string descriptionview,
           std::string descriptiontype, std::string category, std::string categoryid,
           std::string categorytype, std::string categorynotice, std::string enclosure,
           std::string enclosuretype, std::string enclosurelength, std::string guid, std::string pub)
    : title_(std::move(title)),
      description_(std::move(description)),
      category_(std::move(category)),
      categoryid_(std::move(categoryid)),
      guid_(std::move(guid)),
      pub_(std::move(pub)),
      descriptionview_(std::move(descriptionview)),
      descriptiontype_(std::move(descriptiontype)),
      categorytype_(std::move(categorytype)),
      categorynotice_(std::move(categorynotice)),
      enclosure_(std::move(enclosure)),
      enclosuretype_(std::move(enclosuretype)),
      enclosurelength_(std::move(enclosurelength)) {}

// Copy-and-swap: if copying other throws, *this is untouched, and the string swaps that follow do
// not throw. Self-assignment also works. Any field added to Item must be swapped here too, or
// assignment keeps its old value.
Item& Item::operator=(const Item& other) {
    Item copy(other);
    title_.swap(copy.title_);
    description_.swap(copy.description_);
    category_.swap(copy.category_);
    categoryid_.swap(copy.categoryid_);
    guid_.swap(copy.guid_);
    pub_.swap(copy.pub_);
    descriptionview_.swap(copy.descriptionview_);
    descriptiontype_.swap(copy.descriptiontype_);
    categorytype_.swap(copy.categorytype_);
    categorynotice_.swap(copy.categorynotice_);
    enclosure_.swap(copy.enclosure_);
    enclosuretype_.swap(copy.enclosuretype_);
    enclosurelength_.swap(copy.enclosurelength_);
    return *this;
}

// No other field affects validity; only the pub date is checked.
bool Item::IsValid() const {
    return IsCalendarTimeString(pub_);
}

// The stored order, which the entry database file keeps: "guid" before "enclosure", "pub" last.
template <class Archive>
void Item::serialize(Archive& archive, unsigned int) {
    using Serialization::SerializeNarrow;
    // Loading walks the same sequence, so the tag names and their order must match stored files. A
    // renamed or reordered tag breaks reading older data, and CheckedXmlWiarchive throws on a
    // closing tag that does not match.
    SerializeNarrow(archive, "title", title_);
    SerializeNarrow(archive, "description", description_);
    SerializeNarrow(archive, "descriptionview", descriptionview_);
    SerializeNarrow(archive, "descriptiontype", descriptiontype_);
    SerializeNarrow(archive, "category", category_);
    SerializeNarrow(archive, "categoryid", categoryid_);
    SerializeNarrow(archive, "categorytype", categorytype_);
    SerializeNarrow(archive, "categorynotice", categorynotice_);
    SerializeNarrow(archive, "guid", guid_);
    SerializeNarrow(archive, "enclosure", enclosure_);
    SerializeNarrow(archive, "enclosuretype", enclosuretype_);
    SerializeNarrow(archive, "enclosurelength", enclosurelength_);
    SerializeNarrow(archive, "pub", pub_);
}

// Only these archive types get a compiled serialize from this file.
template void Item::serialize(boost::archive::xml_woarchive&, unsigned int);
template void Item::serialize(boost::archive::xml_wiarchive&, unsigned int);
template void Item::serialize(Serialization::CheckedXmlWiarchive&, unsigned int);

}  // namespace RSS
}  // namespace Tessel
