#pragma once

// Boost 1.74's wide XML input archive, hardened against files that lie about their pointer
// classes or their end tags.
//
// The stock reader takes a pointer's class id from the file and uses it as an index without a
// bounds check: an id beyond the classes read so far writes past the end of the reader's table,
// and the id of a class that is never read through a pointer calls through a null pointer. A
// damaged digit in data.dat would crash every start. This archive follows the reader's own class
// table and refuses, with an archive_exception, any pointer class id other than the one that the
// reader gave that C++ type.
//
// The stock check of an end tag indexes the expected name, a string literal, at the length of the
// tag in the file: every tag longer than the name reads past the literal, and a tag of some
// megabytes crashes. This archive compares the length first, then the characters.
//
// It relies on two properties of the formats read with it: every class read by value carries
// class information (the library's default implementation level), and a type read through a
// pointer is never read by value.

#include <istream>
#include <map>
#include <typeindex>
#include <typeinfo>

#include <boost/archive/xml_wiarchive.hpp>

namespace Tessel {
namespace Serialization {

class CheckedXmlWiarchive : public boost::archive::xml_wiarchive_impl<CheckedXmlWiarchive> {
    using Base = boost::archive::xml_wiarchive_impl<CheckedXmlWiarchive>;
    friend class boost::archive::detail::interface_iarchive<CheckedXmlWiarchive>;
    friend class boost::archive::basic_xml_iarchive<CheckedXmlWiarchive>;
    friend class boost::archive::load_access;

public:
    // Reads and checks the header, as the stock archive does.
    explicit CheckedXmlWiarchive(std::wistream& is, unsigned int flags = 0);
    ~CheckedXmlWiarchive() override;

    // Called by the library before every pointer load: the reader registers T here, taking the
    // next class id when T is new.
    template <class T>
    const boost::archive::detail::basic_pointer_iserializer* register_type(T* t = nullptr) {
        NotePointerType(typeid(T));
        return Base::register_type(t);
    }

protected:
    // Every element that has a name; the outermost one's end tag is not compared, as in the stock
    // reader.
    void load_start(const char* name);
    void load_end(const char* name);

    using Base::load_override;
    // A pointer's class id, just read from the file.
    void load_override(boost::archive::class_id_type& t);
    // The first object of a class: its class information.
    void load_override(boost::archive::class_id_optional_type& t);

private:
    struct PointerClass {
        int id;
        bool described;  // its class information has been read
    };

    void NotePointerType(const std::type_info& type);

    // Elements open.
    unsigned int depth_ = 0;
    // Classes in the reader's table.
    int registered_ = 0;
    std::map<std::type_index, PointerClass> pointerClasses_;
    // The pointer type being read, and the one whose class information comes next.
    PointerClass* current_ = nullptr;
    PointerClass* describing_ = nullptr;
};

}  // namespace Serialization
}  // namespace Tessel

BOOST_SERIALIZATION_REGISTER_ARCHIVE(Tessel::Serialization::CheckedXmlWiarchive)
