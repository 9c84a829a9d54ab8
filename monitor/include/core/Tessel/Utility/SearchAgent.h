#pragma once

// The main program's only wrapper of the search-agent library obxscoutagent.so: the user picks a
// machine in the library's dialog, the install run mode reads the machine picked last, the wizard
// lists the machines found. Status codes become exceptions; device records become machine values.

#include <cstdint>
#include <memory>
#include <vector>

#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "scoutagent.h"

class QWidget;

namespace Tessel {

class SearchAgent {
public:
    // The library's three functions: the linked ones, or a test's stand-ins.
    struct Library {
        std::int32_t (*GetMfpAddr)(void* owner, tagSCLMFPADDRW* record, std::int32_t mode,
                                   std::int32_t reserved, std::int32_t* status);
        tagSCLMFPADDRW* (*GetMfpAddrList)(void* owner, std::int32_t flag, std::int32_t* count,
                                          std::int32_t* status);
        void (*FreeMfpAddrList)(tagSCLMFPADDRW* list);
    };
    static const Library& Linked() noexcept;

    // The machine of a new entry's default settings in the process-wide configuration.
    static MonitoredEntry::MFP DefaultMachine();

    // `owner` (may be null) owns the library's dialog. Converted records start from `defaults`,
    // of which only the SSL switch survives.
    explicit SearchAgent(QWidget* owner = nullptr, const MonitoredEntry::MFP& defaults = DefaultMachine(),
                         const Library& library = Linked());

    // Lets the user pick a machine; true when one was picked. Throws vantrel::communication_failure
    // when the search failed and Tessel::SystemError for a system failure.
    bool Select();
    // The machine picked last, by this process or another one of the user; the conversion of an
    // empty record when none was picked. Throws as Select does.
    const MonitoredEntry::MFP& GetSelected();
    // The machines of the library's last search (it searches when there was none), in its order.
    // Throws as Select does.
    const std::vector<MonitoredEntry::MFP>& Search();
    // Makes the library search the network again (the wizard's refresh); what it found is read
    // with Search. Throws as Select does.
    void NewSearch();

    class Pimpl;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

// Copies of an agent share it.
class SearchAgent::Pimpl {
public:
    Pimpl(QWidget* owner, const MonitoredEntry::MFP& defaults, const Library& library);

    // 0 and 1 return; 2 throws vantrel::communication_failure; 4 throws Tessel::SystemError with
    // the calling thread's last error; other statuses return. The throw records the given
    // function signature, source and line.
    static void CheckError(std::int32_t status, const char* signature, const char* source, int line);

    // One record as a machine: texts read only within their fields.
    MonitoredEntry::MFP Convert(const tagSCLMFPADDRW& record) const;

    QWidget* owner;
    MonitoredEntry::MFP defaults;
    Library library;
    MonitoredEntry::MFP selected;
    std::vector<MonitoredEntry::MFP> found;
};

}  // namespace Tessel
