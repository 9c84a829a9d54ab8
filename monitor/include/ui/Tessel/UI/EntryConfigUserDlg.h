#pragma once

// The user page of the entry settings sheet (template 198): the user's display name and account
// ID, shown, and the password, which may be changed. The plain password lives only in this page.

#include <string>

#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/UI/EntryConfigPage.h"

namespace Tessel {
namespace UI {

class EntryConfigUserDlg : public EntryConfigPage {
public:
    static constexpr int kTemplateId = 198;

    EntryConfigUserDlg(MonitoredEntry::EntryManager& manager, BasicID<long> id, QWidget* parent = nullptr);
    ~EntryConfigUserDlg() override;

protected:
    void OnInitDialog() override;
    void Load(const MonitoredEntry::EntryProperty& property) override;
    void DoDataExchange(DataExchange& dx) override;
    bool AreValidValues() const override;
    void Store(MonitoredEntry::Entry& entry) const override;

private:
    MonitoredEntry::OptionalText name_;
    std::u16string account_;
    std::u16string password_;
};

}  // namespace UI
}  // namespace Tessel
