#pragma once

// Data exchange between a dialog's controls and the values it edits. Loading writes the values
// into the controls; saving reads the controls back into the values. Controls are found by their
// id (GetDlgItem): a missing one throws Tessel::SystemError (1421).
//
// Values that may be absent are shown as empty text, and empty text saves as absent. A text that
// does not convert fails the exchange without a box: change handlers save at every keystroke, and
// the dialog shows the failure by what it disables.

#include <cstdint>
#include <string>

#include <boost/optional.hpp>

class QObject;

namespace Tessel {
namespace UI {

class DataExchange {
public:
    // `dialog` holds the controls; `save` reads them, else they are written.
    DataExchange(const QObject* dialog, bool save) : dialog_(dialog), save_(save) {}

    const QObject* Dialog() const { return dialog_; }
    bool IsSaving() const { return save_; }

    // A control's text did not convert. The exchange goes on with the other controls.
    void Fail() { failed_ = true; }
    bool Failed() const { return failed_; }

private:
    const QObject* dialog_;
    bool save_;
    bool failed_ = false;
};

// One exchange of a page's values with its controls through `exchange(DataExchange&)`. Saving
// records in `failed` whether a control did not convert; writing sets `writing` while the controls
// change (so that their change handlers can tell) and clears an earlier failure, since the
// controls then hold what the values say. False when a saving exchange failed.
template <class Exchange>
bool RunDataExchange(const QObject* page, bool save, bool& writing, bool& failed, Exchange exchange) {
    DataExchange dx(page, save);
    if (save) {
        exchange(dx);
        failed = dx.Failed();
        return !failed;
    }
    writing = true;
    try {
        exchange(dx);
    } catch (...) {
        writing = false;
        throw;
    }
    writing = false;
    failed = false;
    return true;
}

// Saving: a non-empty text becomes the value, an empty one makes it absent. Loading: the value,
// or an empty text when it is absent. Any control with a text (edit, label, button).
void DDX_Text(DataExchange& dx, int controlId, boost::optional<std::u16string>& value);

// Saving: an empty text makes the value absent; a decimal integer that fits 32 bits becomes the
// value; any other text (oversized digits included, which are never wrapped) makes the value
// absent and fails the exchange. Loading: the number in decimal without separators, or an empty
// text when it is absent.
void DDX_Text(DataExchange& dx, int controlId, boost::optional<std::int32_t>& value);

// The text as it is, in both directions.
void DDX_Text(DataExchange& dx, int controlId, std::u16string& value);

// A check box's state.
void DDX_Check(DataExchange& dx, int controlId, bool& value);

// The conversion of the integer exchange: none for empty text, for text that is not a decimal
// integer, and for one that does not fit 32 bits.
boost::optional<std::int32_t> ParseInt32(const std::u16string& text);

}  // namespace UI
}  // namespace Tessel
