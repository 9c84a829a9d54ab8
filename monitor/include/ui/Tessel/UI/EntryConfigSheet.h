#pragma once

// The settings sheet of one monitored entry: three pages (machine, user, settings) under tabs, OK
// and Cancel. A page reads the entry when its tab is first shown; at OK every page that has read
// it writes its part back in a transaction of its own, in page order. OK is enabled only while every
// loaded page holds valid values. The sheet does not follow the model: its commits overwrite what
// others changed meanwhile in the parts of its shown pages. When the entry disappears, the sheet
// closes as if cancelled, at the next page load or at OK.
//
// Modal to its parent window only (the entry manager dialog), so that pop-ups stay usable; the
// install run mode shows it without a parent.

#include <memory>

#include <boost/core/noncopyable.hpp>

#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/UI/Dialog.h"
#include "Tessel/Utility/SearchAgent.h"

namespace Tessel {
namespace UI {

class EntryConfigPage;

class EntryConfigSheet : public Dialog, private boost::noncopyable {
public:
    struct Pimpl;

    // The sheet's object name is its title's string id.
    static constexpr int kTitleId = 147;

    // Sets the title, the icon and the tab texts. `library` is the search agent's, for the machine
    // page's pick. Throws what making a page throws: the settings page's empty range means no sheet.
    EntryConfigSheet(MonitoredEntry::EntryManager& manager, BasicID<long> id, QWidget* parent = nullptr,
                     const SearchAgent::Library& library = SearchAgent::Linked());
    ~EntryConfigSheet() override;

    // Shows the sheet modal to its parent and returns IDOK or IDCANCEL once it has closed (also
    // IDCANCEL when its parent destroyed it meanwhile). A page's commit failure other than
    // DuplicateEntry closes the sheet and is thrown here; the pages before it stay committed.
    int DoModal();

    // Every page is valid: not loaded, or holding valid values.
    bool IsAllValidParams() const;

    // The pages in order: machine, user, settings.
    EntryConfigPage* GetPage(int index) const;

    // The entry is gone: closes the sheet as if cancelled, after the current handler.
    void PostClose();

protected:
    void showEvent(QShowEvent* event) override;
    void OnOK() override;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

// Shows the settings sheet of entry `id` on `manager`, modal to `parent` (none: a parentless sheet,
// as the install run mode shows it), and returns IDOK or IDCANCEL when it has closed. Throws what
// the sheet's construction and DoModal throw. GUI thread.
int ShowEntryConfigSheet(MonitoredEntry::EntryManager& manager, BasicID<long> id, QWidget* parent = nullptr,
                         const SearchAgent::Library& library = SearchAgent::Linked());

}  // namespace UI
}  // namespace Tessel
