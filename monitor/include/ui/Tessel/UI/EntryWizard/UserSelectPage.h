#pragma once

// Step 2 for machines of security policy 1: the user, picked from the machine's list, with the
// password. The list loads when the page opens for another machine than last time.

#include <memory>

#include "Tessel/UI/EntryWizard/CommitPage.h"
#include "Tessel/UI/EntryWizard/Page.h"

namespace Tessel {
namespace UI {
namespace EntryWizard {

class UserSelectPage : public Page {
public:
    static constexpr int kTemplateId = 108;

    explicit UserSelectPage(QWidget* parent = nullptr);
    ~UserSelectPage() override;

    int GetNextPageID() const override { return CommitPage::kTemplateId; }

protected:
    void OnInitDialog() override;
    void OnActivatePage() override;
    bool Validate() override;
    void DoDataExchange(DataExchange& dx) override;

private:
    struct Record;

    // Loads the machine's users while the page waits; false when the page may not go on (it is
    // gone, or the program is closing).
    bool LoadUserList();
    void ShowSelectedUser();
    void UpdateButtons();
    MonitoredEntry::User MakeUser() const;

    std::shared_ptr<Record> record_;
};

}  // namespace EntryWizard
}  // namespace UI
}  // namespace Tessel
