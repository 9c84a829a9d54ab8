#pragma once

// Collections in the entry database's archives, in the library's own form ("count",
// "item_version", then the items), with a limit on the count.
//
// The library's loaders reserve, or even construct, as many elements as a file's count claims
// before they read one, so a damaged count asks for gigabytes. These read the count, refuse one
// above the limit as a damaged file, and grow with what the file really holds.
//
// BoundedVector<T> stands in for std::vector<T> in an archive: the same implementation level,
// tracking and class version, so the elements, class information and class ids are the stock
// vector's. Each T gets its own wrapper type, as each vector type had its own class.

#include <algorithm>
#include <cstddef>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/access.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/throw_exception.hpp>
#include <boost/serialization/version.hpp>

namespace Tessel {
namespace Serialization {

// What a loader reserves at most before it has read the elements.
inline constexpr std::size_t kReserveAhead = 64;

[[noreturn]] inline void ThrowOverLimit() {
    boost::serialization::throw_exception(boost::archive::archive_exception(
        boost::archive::archive_exception::other_exception, "collection count above its limit"));
}

// Writes "count" and "item_version". A count above the limit is refused, so that no file is
// written that could not be read back.
template <class Archive>
void SaveCollectionHeader(Archive& archive, std::size_t count, std::size_t limit, unsigned int itemVersion) {
    if (count > limit) ThrowOverLimit();
    const boost::serialization::collection_size_type size(count);
    const boost::serialization::item_version_type version(itemVersion);
    archive << boost::serialization::make_nvp("count", size);
    archive << boost::serialization::make_nvp("item_version", version);
}

// Reads "count" and, in archives that have it, "item_version"; returns the count.
template <class Archive>
std::size_t LoadCollectionHeader(Archive& archive, std::size_t limit) {
    boost::serialization::collection_size_type size(0);
    archive >> boost::serialization::make_nvp("count", size);
    if (static_cast<std::size_t>(size) > limit) ThrowOverLimit();
    if (boost::serialization::library_version_type(3) < archive.get_library_version()) {
        boost::serialization::item_version_type version(0);
        archive >> boost::serialization::make_nvp("item_version", version);
    }
    return size;
}

template <class T>
class BoundedVector {
public:
    // For saving.
    BoundedVector(const std::vector<T>& items, std::size_t limit) : source_(&items), limit_(limit) {}
    // For loading, which replaces the vector's content.
    BoundedVector(std::vector<T>& items, std::size_t limit)
        : source_(&items), target_(&items), limit_(limit) {}

private:
    friend class boost::serialization::access;

    template <class Archive>
    void save(Archive& archive, unsigned int) const {
        SaveCollectionHeader(archive, source_->size(), limit_, boost::serialization::version<T>::value);
        for (const T& item : *source_)
            archive << boost::serialization::make_nvp("item", item);
    }

    template <class Archive>
    void load(Archive& archive, unsigned int) {
        const std::size_t count = LoadCollectionHeader(archive, limit_);
        std::vector<T> items;
        items.reserve(std::min(count, kReserveAhead));
        for (std::size_t i = 0; i < count; ++i) {
            items.emplace_back();
            archive >> boost::serialization::make_nvp("item", items.back());
        }
        target_->swap(items);
    }

    BOOST_SERIALIZATION_SPLIT_MEMBER()

    const std::vector<T>* source_;
    std::vector<T>* target_ = nullptr;
    std::size_t limit_;
};

}  // namespace Serialization
}  // namespace Tessel
