/*
 * Wraps a machine-address library reached through three function pointers: SearchAgent asks it for
 * one picked machine, the current pick or a list of found machines, and turns each returned record
 * into a MonitoredEntry::MFP. Every record is converted from a copy of the defaults given at
 * construction, so fields the record lacks keep those values. Failures go through
 * Pimpl::CheckError, which throws for two status codes and otherwise lets the caller return an
 * empty result. Results live in the Pimpl, so a returned reference stays valid until the next call
 * of the same method.
 */
#include "Tessel/Utility/SearchAgent.h"

#include <boost/current_function.hpp>
#include <boost/throw_exception.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/config/Config.h"

namespace Tessel {
namespace {

constexpr char kSource[] = "Utility/SearchAgent";

// Reads at most capacity units, so a field that fills its array without a terminator still yields
// all of it; a full 16-unit array gives 16 characters.
std::u16string FieldText(const char16_t* field, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && field[length] != u'\0')
        ++length;
    return std::u16string(field, length);
}

// Releases the library's array on every way out, exceptions included.
class ListRelease {
public:
    ListRelease(const SearchAgent::Library& library, tagSCLMFPADDRW* list) : library_(library), list_(list) {}
    ListRelease(const ListRelease&) = delete;
    ListRelease& operator=(const ListRelease&) = delete;
    ~ListRelease() { library_.FreeMfpAddrList(list_); }

private:
    const SearchAgent::Library& library_;
    tagSCLMFPADDRW* list_;
};

}  // namespace

const SearchAgent::Library& SearchAgent::Linked() noexcept {
    // Built once on first use; the brace order has to follow the member order of Library.
    static const Library linked{&SCLGetMfpAddrW, &SCLGetMfpAddrListW, &SCLFreeMfpAddrListW};
    return linked;
}

MonitoredEntry::MFP SearchAgent::DefaultMachine() {
    // Takes the machine part of the default entry that Config::Load built, so it reflects the
    // settings file as last loaded.
    return Config::GetInstance().GetDefaultEntryProperty().GetMFP();
}

SearchAgent::SearchAgent(QWidget* owner, const MonitoredEntry::MFP& defaults, const Library& library)
    : pimpl_(std::make_shared<Pimpl>(owner, defaults, library)) {}

SearchAgent::Pimpl::Pimpl(QWidget* owner, const MonitoredEntry::MFP& defaults, const Library& library)
    : owner(owner), defaults(defaults), library(library) {}

void SearchAgent::Pimpl::CheckError(std::int32_t status, const char* signature, const char* source,
                                    int line) {
    // The location takes kSource as its file name, so reports name the module rather than a path.
    const boost::source_location where(source, static_cast<boost::uint_least32_t>(line), signature);
    switch (status) {
        case 2: boost::throw_exception(vantrel::communication_failure(), where);
        case 4: boost::throw_exception(SystemError(), where);
        // Any other status, success included, returns, leaving the caller to report a false or
        // empty result.
        default: return;
    }
}

MonitoredEntry::MFP SearchAgent::Pimpl::Convert(const tagSCLMFPADDRW& record) const {
    MonitoredEntry::MFP machine = defaults;
    const std::u16string name = FieldText(record.MachineName, std::size(record.MachineName));
    const std::u16string netbios = FieldText(record.NetBIOSName, std::size(record.NetBIOSName));
    // Name precedence: machine name, then NetBIOS name, then no name at all.
    if (!name.empty()) {
        machine.SetName(name);
    } else if (!netbios.empty()) {
        machine.SetName(netbios);
    } else {
        machine.SetName(boost::none);
    }
    machine.SetHost(FieldText(record.IPv4Address, std::size(record.IPv4Address)));
    machine.SetHTTP(std::int32_t{record.HTTPPort});
    machine.SetHTTPS(std::int32_t{record.HTTPSPort});
    return machine;
}

bool SearchAgent::Select() {
    tagSCLMFPADDRW record{};
    std::int32_t status = 0;
    const std::int32_t picked = pimpl_->library.GetMfpAddr(pimpl_->owner, &record, 2, 0, &status);
    if (!picked) Pimpl::CheckError(status, BOOST_CURRENT_FUNCTION, kSource, __LINE__);
    return picked != 0;
}

const MonitoredEntry::MFP& SearchAgent::GetSelected() {
    tagSCLMFPADDRW record{};
    std::int32_t status = 0;
    // On a failure that does not throw, the record is zeroed again, so the pick becomes the
    // defaults with no name, an empty host and ports of 0.
    if (!pimpl_->library.GetMfpAddr(nullptr, &record, 1, 0, &status)) {
        Pimpl::CheckError(status, BOOST_CURRENT_FUNCTION, kSource, __LINE__);
        record = tagSCLMFPADDRW{};
    }
    pimpl_->selected = pimpl_->Convert(record);
    return pimpl_->selected;
}

const std::vector<MonitoredEntry::MFP>& SearchAgent::Search() {
    std::int32_t count = 0, status = 0;
    tagSCLMFPADDRW* list = pimpl_->library.GetMfpAddrList(nullptr, 1, &count, &status);
    // Frees the list on every exit; if CheckError throws, pimpl_->found keeps its previous
    // contents because the swap is never reached.
    ListRelease release(pimpl_->library, list);
    std::vector<MonitoredEntry::MFP> found;
    if (!list) {
        Pimpl::CheckError(status, BOOST_CURRENT_FUNCTION, kSource, __LINE__);
    } else {
        for (std::int32_t i = 0; i < count; ++i)
            found.push_back(pimpl_->Convert(list[i]));
    }
    // After a failure that does not throw, this swap leaves the stored list empty.
    pimpl_->found.swap(found);
    return pimpl_->found;
}

void SearchAgent::NewSearch() {
    std::int32_t count = 0, status = 0;
    tagSCLMFPADDRW* list = pimpl_->library.GetMfpAddrList(pimpl_->owner, 0, &count, &status);
    if (!list) {
        Pimpl::CheckError(status, BOOST_CURRENT_FUNCTION, kSource, __LINE__);
        return;
    }
    // Released unread: Search reads what the library kept of this search.
    pimpl_->library.FreeMfpAddrList(list);
}

}  // namespace Tessel
