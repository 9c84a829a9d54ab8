/*
 * Provides a wide-character XML input archive built on the library's xml_wiarchive_impl, with two
 * checks the base does not make. Each named closing tag must match the name being loaded, except
 * for the outermost one. Each class id read for a pointer must equal the id noted for that
 * pointer's type, with types numbered in first-seen order together with classes read by value.
 * NotePointerType must be called before the class id of each pointer is loaded.
 */
#include "Tessel/Serialization/CheckedXmlWiarchive.h"

#include <algorithm>
#include <cstring>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/xml_archive_exception.hpp>
#include <boost/serialization/throw_exception.hpp>

// The library compiles its archive templates only for its own archive classes.
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/xml_wiarchive_impl.ipp>

namespace boost {
namespace archive {
// Explicit instantiation makes the library's archive templates exist for this archive class.
template class detail::archive_serializer_map<Tessel::Serialization::CheckedXmlWiarchive>;
template class basic_xml_iarchive<Tessel::Serialization::CheckedXmlWiarchive>;
template class xml_wiarchive_impl<Tessel::Serialization::CheckedXmlWiarchive>;
}  // namespace archive
}  // namespace boost

namespace Tessel {
namespace Serialization {

// Reads the header unless no_header is set.
CheckedXmlWiarchive::CheckedXmlWiarchive(std::wistream& is, unsigned int flags) : Base(is, flags) {
    if (0 == (flags & boost::archive::no_header)) init();
}

CheckedXmlWiarchive::~CheckedXmlWiarchive() = default;

void CheckedXmlWiarchive::load_start(const char* name) {
    Base::load_start(name);
    // Only named elements are counted, so nameless starts and ends stay out of the depth.
    if (name != nullptr) ++depth_;
}

void CheckedXmlWiarchive::load_end(const char* name) {
    if (name == nullptr) return;
    // The end tag is parsed first, and a malformed one throws input_stream_error before any name
    // check.
    if (!gimpl->parse_end_tag(get_is())) {
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
    }
    // When depth drops to zero, that is the outermost element, and its name is not compared.
    // Example: loading "title" and finding "</titel>" throws xml_archive_tag_mismatch.
    if (--depth_ == 0 || (get_flags() & boost::archive::no_xml_tag_checking) != 0) return;
    const std::wstring& tag = gimpl->rv.object_name;
    if (tag.size() != std::strlen(name) || !std::equal(tag.begin(), tag.end(), name)) {
        boost::serialization::throw_exception(boost::archive::xml_archive_exception(
            boost::archive::xml_archive_exception::xml_archive_tag_mismatch, name));
    }
}

void CheckedXmlWiarchive::NotePointerType(const std::type_info& type) {
    // A type gets the next number when first noted and keeps it afterwards, sharing the counter
    // with classes read by value.
    const auto [it, isNew] =
        pointerClasses_.try_emplace(std::type_index(type), PointerClass{registered_, false});
    if (isNew) ++registered_;
    current_ = &it->second;
}

void CheckedXmlWiarchive::load_override(boost::archive::class_id_type& t) {
    Base::load_override(t);
    const int id = t;
    // Id -1 is accepted with no noted type, and current_ is left as it was.
    if (id == -1) return;  // a null pointer
    if (current_ == nullptr || id != current_->id) {
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::unregistered_class));
    }
    // The reader reads the class information of a pointer class at its first object.
    if (!current_->described) describing_ = current_;
    // Clearing current_ means each noted type matches exactly one id read.
    current_ = nullptr;
}

void CheckedXmlWiarchive::load_override(boost::archive::class_id_optional_type&) {
    // A pending pointer class becomes described once its optional class information has been read,
    // so later objects of it do not set describing_ again.
    if (describing_ != nullptr) {
        describing_->described = true;
        describing_ = nullptr;
    } else {
        // A class read by value: the reader has just added it to its table.
        ++registered_;
    }
}

}  // namespace Serialization
}  // namespace Tessel
