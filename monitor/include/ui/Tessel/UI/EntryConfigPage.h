#pragma once

// A page of the entry settings sheet. It reads its part of the entry (machine, user or settings)
// when its tab is first shown and, when the sheet's OK is pressed, writes that part back in a
// transaction of its own. Its change handlers re-read the controls at every change and set the
// sheet's OK button from the validity of every page that has been loaded.

#include <boost/core/noncopyable.hpp>
#include <boost/optional.hpp>

#include <QWidget>

#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/UI/DDX/DDX_Text.h"

namespace Tessel {
namespace UI {

class EntryConfigSheet;

class EntryConfigPage : public QWidget, private boost::noncopyable {
public:
    ~EntryConfigPage() override;

    // Whether every page of the parent sheet is valid. Each of these three throws
    // Tessel::SystemError (1400) when the page is not on a sheet.
    bool IsAllValidParams() const;
    // Enables or disables the sheet's button of that id; the pages use it for OK (1).
    void EnableSheetButton(int buttonId, bool enable) const;
    // The entry is gone: the sheet closes as if cancelled, once the current handler has returned.
    void OnErasedEntry() const;

    // The sheet's side.
    // The first showing: texts, the entry's values, the control states and the OK button. Once.
    void Initialize();
    bool IsInitialized() const { return initialized_; }
    // The page has read the entry.
    bool IsLoaded() const { return loaded_; }
    // Not loaded, or the controls hold valid values.
    bool IsValidParams() const;
    // Writes the page's part into the entry in a transaction of its own; nothing when the entry is
    // gone (the sheet then closes). Throws what the transaction throws, DuplicateEntry included.
    void Commit();

protected:
    EntryConfigPage(int templateId, MonitoredEntry::EntryManager& manager, BasicID<long> id, QWidget* parent);

    MonitoredEntry::EntryManager& GetEntryManager() const { return manager_; }
    BasicID<long> GetEntryID() const { return id_; }

    // The page's own steps of the initialisation, before the entry is read: texts and controls.
    virtual void OnInitDialog() = 0;
    // Fills the values from the entry's description, read under the model lock.
    virtual void Load(const MonitoredEntry::EntryProperty& property) = 0;
    // Both directions between the values and the controls.
    virtual void DoDataExchange(DataExchange& dx) = 0;
    // Enables the controls as the values say.
    virtual void ApplyControlStates() {}
    // Whether the values are valid; asked only of a loaded page whose controls all converted.
    virtual bool AreValidValues() const = 0;
    // Replaces the page's part of a copy of the entry.
    virtual void Store(MonitoredEntry::Entry& entry) const = 0;

    // Controls to values (save) or values to controls; the change handlers do not run while the
    // values are being written.
    void UpdateData(bool save);
    // What every change handler does: re-read the controls, re-apply the control states and set
    // the OK button. Guarded.
    void OnChange();
    // Connects the control's change (a click of a button, an edit's text) to OnChange.
    void WatchClicks(int controlId);
    void WatchText(int controlId);

private:
    EntryConfigSheet& GetSheet() const;

    MonitoredEntry::EntryManager& manager_;
    const BasicID<long> id_;
    bool initialized_ = false;
    bool loaded_ = false;
    bool writing_ = false;
    bool exchangeFailed_ = false;
};

}  // namespace UI
}  // namespace Tessel
