#pragma once

// Step 1: the machine, picked from those the search agent found or typed by hand. Next asks the
// machine for its settings; its security policy chooses the user page.

#include <cstdint>
#include <memory>
#include <vector>

#include "Tessel/UI/EntryWizard/Page.h"

namespace Tessel {
namespace UI {
namespace EntryWizard {

class MachineSelectPage : public Page {
public:
    static constexpr int kTemplateId = 107;

    explicit MachineSelectPage(QWidget* parent = nullptr);
    ~MachineSelectPage() override;

    // The user list (UserSelectPage) after policy 1; the typed user (UserInputPage) after policy 2,
    // or after an unanswered request that the configuration lets pass.
    int GetNextPageID() const override;

protected:
    void OnInitDialog() override;
    void OnActivatePage() override;
    bool Validate() override;
    void DoDataExchange(DataExchange& dx) override;

private:
    struct Record;

    void FillList(bool searchAgain);
    void ClearFields();
    void UpdateButtons();
    MonitoredEntry::MFP MakeMFP() const;
    void OnSelectMachine();
    void OnManual();
    void OnChange();

    std::shared_ptr<Record> record_;
};

}  // namespace EntryWizard
}  // namespace UI
}  // namespace Tessel
