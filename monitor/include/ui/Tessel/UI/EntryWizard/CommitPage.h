#pragma once

// Step 3: the confirmation. Finish appends the entry, unless its machine has an entry already.

#include "Tessel/UI/EntryWizard/Page.h"

namespace Tessel {
namespace UI {
namespace EntryWizard {

class CommitPage : public Page {
public:
    static constexpr int kTemplateId = 110;

    explicit CommitPage(QWidget* parent = nullptr);
    ~CommitPage() override;

    // The last page.
    int GetNextPageID() const override { return -1; }

protected:
    void OnInitDialog() override;
    void OnActivatePage() override;
    // Finish.
    bool Validate() override;
    void DoDataExchange(DataExchange& dx) override;

private:
    bool notificationItems_ = true;
};

}  // namespace EntryWizard
}  // namespace UI
}  // namespace Tessel
