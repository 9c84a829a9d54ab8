#pragma once

// One item of a machine's event feed: thirteen narrow texts exactly as the protocol code read them.

#include <string>

#include <boost/serialization/access.hpp>

namespace Tessel {
namespace RSS {

class Item {
public:
    // Every text empty.
    Item() = default;
    // Note the order: it is not the order of the accessors below.
    Item(std::string title, std::string description, std::string descriptionview, std::string descriptiontype,
         std::string category, std::string categoryid, std::string categorytype, std::string categorynotice,
         std::string enclosure, std::string enclosuretype, std::string enclosurelength, std::string guid,
         std::string pub);
    Item(const Item& other) = default;
    // Copies the source, then exchanges every text with the copy.
    Item& operator=(const Item& other);

    const std::string& Title() const noexcept { return title_; }
    const std::string& Description() const noexcept { return description_; }
    const std::string& Category() const noexcept { return category_; }
    const std::string& CategoryId() const noexcept { return categoryid_; }
    const std::string& Guid() const noexcept { return guid_; }
    // The publication date, an RFC 822 text.
    const std::string& Pub() const noexcept { return pub_; }
    const std::string& DescriptionView() const noexcept { return descriptionview_; }
    const std::string& DescriptionType() const noexcept { return descriptiontype_; }
    const std::string& CategoryType() const noexcept { return categorytype_; }
    // A decimal bit set: 1 pop-up, 2 voice message, 4 voice message once per batch.
    const std::string& CategoryNotice() const noexcept { return categorynotice_; }
    const std::string& Enclosure() const noexcept { return enclosure_; }
    const std::string& EnclosureType() const noexcept { return enclosuretype_; }
    const std::string& EnclosureLength() const noexcept { return enclosurelength_; }

    // The publication date names a real calendar date (IsCalendarTimeString).
    bool IsValid() const;

private:
    friend class boost::serialization::access;

    template <class Archive>
    void serialize(Archive& archive, unsigned int version);

    std::string title_;
    std::string description_;
    std::string category_;
    std::string categoryid_;
    std::string guid_;
    std::string pub_;
    std::string descriptionview_;
    std::string descriptiontype_;
    std::string categorytype_;
    std::string categorynotice_;
    std::string enclosure_;
    std::string enclosuretype_;
    std::string enclosurelength_;
};

}  // namespace RSS
}  // namespace Tessel
