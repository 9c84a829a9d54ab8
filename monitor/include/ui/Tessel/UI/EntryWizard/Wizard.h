#pragma once

// The wizard that adds one monitored entry: the machine (found by the search agent, or typed),
// the user (from the machine's list, or typed, as the machine's security policy says) and a last
// confirmation. Finish appends the entry; with the notification-items box checked it then waits
// for the entry's first subscription result, when it is monitored, and opens the machine's page
// for choosing the notified events. Cancel at any step leaves the entry manager unchanged.

#include <memory>

#include <boost/core/noncopyable.hpp>

#include <QWizard>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/Utility/SearchAgent.h"

namespace Tessel {
namespace UI {
namespace EntryWizard {

class Page;

class Wizard : public QWizard, private boost::noncopyable {
public:
    struct Pimpl;

    // The wizard's object name is its title's string id.
    static constexpr int kTitleId = 104;

    // Over the published entry manager and the process-wide configuration.
    explicit Wizard(QWidget* parent = nullptr);
    // Over `manager`; `library` is the search agent's, for the machine list. Throws when the
    // window cannot be initialised.
    Wizard(MonitoredEntry::EntryManager& manager, QWidget* parent,
           const SearchAgent::Library& library = SearchAgent::Linked());
    ~Wizard() override;

    // Shows the wizard modal to its parent and returns IDOK (an entry was added) or IDCANCEL once
    // it has closed, also when its parent destroyed it meanwhile. The wizard reports its failures
    // itself.
    int DoModal();

    // A Rejected end is IDCANCEL.
    void done(int code) override;

    const MonitoredEntry::EntryProperty& GetDefaultEntryProperty() const;
    const MonitoredEntry::EntryProperty& GetEntryProperty() const;
    void SetEntryProperty(const MonitoredEntry::EntryProperty& property);
    MonitoredEntry::EntryManager& GetEntryManager() const;
    const SearchAgent::Library& GetLibrary() const;
    // The page of that template id, or null.
    Page* FindPage(int templateId) const;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace EntryWizard
}  // namespace UI
}  // namespace Tessel
