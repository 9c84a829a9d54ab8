#pragma once

// Step 2 for machines of security policy 2, and for machines that did not answer: the account ID
// and the password, typed.

#include <string>

#include "Tessel/UI/EntryWizard/CommitPage.h"
#include "Tessel/UI/EntryWizard/Page.h"

namespace Tessel {
namespace UI {
namespace EntryWizard {

class UserInputPage : public Page {
public:
    static constexpr int kTemplateId = 109;

    explicit UserInputPage(QWidget* parent = nullptr);
    ~UserInputPage() override;

    int GetNextPageID() const override { return CommitPage::kTemplateId; }

protected:
    void OnInitDialog() override;
    void OnActivatePage() override;
    bool Validate() override;
    void DoDataExchange(DataExchange& dx) override;

private:
    void UpdateButtons();
    // No display name: one picked for another machine does not belong to this user.
    MonitoredEntry::User MakeUser() const;

    std::u16string id_;
    std::u16string password_;
};

}  // namespace EntryWizard
}  // namespace UI
}  // namespace Tessel
