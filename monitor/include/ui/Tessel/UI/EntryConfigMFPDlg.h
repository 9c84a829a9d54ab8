#pragma once

// The machine page of the entry settings sheet (template 197): the machine's name, host, ports and
// SSL switch. The host and the ports are typed once "specify the machine manually" is checked
// (never when the sheet opens); otherwise a machine is picked through the search agent.

#include <boost/optional.hpp>

#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/UI/EntryConfigPage.h"
#include "Tessel/Utility/SearchAgent.h"

namespace Tessel {
namespace UI {

class EntryConfigMFPDlg : public EntryConfigPage {
public:
    static constexpr int kTemplateId = 197;

    // `library` is the search agent's, for the pick.
    EntryConfigMFPDlg(MonitoredEntry::EntryManager& manager, BasicID<long> id,
                      const SearchAgent::Library& library = SearchAgent::Linked(), QWidget* parent = nullptr);
    ~EntryConfigMFPDlg() override;

protected:
    void OnInitDialog() override;
    void Load(const MonitoredEntry::EntryProperty& property) override;
    void DoDataExchange(DataExchange& dx) override;
    void ApplyControlStates() override;
    bool AreValidValues() const override;
    void Store(MonitoredEntry::Entry& entry) const override;

private:
    // Button 1084: the user picks a machine, whose name, host and ports replace the page's.
    void OnSelectMachine();
    MonitoredEntry::MFP MakeMFP() const;

    SearchAgent::Library library_;
    bool manual_ = false;
    MonitoredEntry::OptionalText name_;
    std::u16string host_;
    boost::optional<std::int32_t> http_;
    boost::optional<std::int32_t> https_;
    bool ssl_ = false;
};

}  // namespace UI
}  // namespace Tessel
