#pragma once

// Small shared pieces of the windows: icons, control texts, placement, display names and event
// times. GUI thread, except the display names and FormatEventTime, which any thread may call.

#include <cstdint>
#include <string>

#include <QFont>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/RSS/EventTime.h"
#include "platform/error_codes.h"

class QWidget;

namespace Tessel {
namespace UI {

// The icon of a resource id from the program's resources. Throws Tessel::SystemError (1814) when
// it does not load.
QIcon LoadIcon(int iconId);
// Makes the icon the window's icon. Throws as LoadIcon.
void SetWindowIcon(QWidget* window, int iconId);

// Sets a control's text as plain text (labels, buttons, group boxes, edits).
void SetControlText(QWidget* control, const QString& text);
// The control's text from LoadText(stringId). Throws as GetDlgItem.
void SetItemText(QWidget* dialog, int controlId, std::uint32_t stringId);

// The control with objectName `controlId` among the dialog's descendants. Throws
// Tessel::SystemError (1421) when it is missing or not a T.
template <class T>
T* GetDlgItem(const QObject* dialog, int controlId) {
    T* control = dynamic_cast<T*>(dialog->findChild<QObject*>(QString::number(controlId)));
    if (!control) BOOST_THROW_EXCEPTION(SystemError(platform::error::kControlIdNotFound));
    return control;
}

// Where a window's frame goes so that its bottom-right corner is the work area's.
QPoint WorkAreaCornerPosition(const QRect& frame, const QRect& workArea);
// Moves the window so, keeping its size, on the primary screen's available geometry: now, at its
// first show and again when its frame becomes known (X11 knows the frame only once the window is
// mapped). A native Wayland client cannot place its windows; X11 and XWayland can.
void MoveToWorkAreaCorner(QWidget* window);

// `window` shifted so that its centre lies on the reference's: each centre is the integer half of
// the summed edges (right and bottom exclusive). Screen coordinates.
QRect CenteredRect(const QRect& window, const QRect& reference);
// Centres the child `window` on `reference` (both on screen) and moves it there in the client
// coordinates of `parent`. Qt's child coordinates run left to right also in a right-to-left
// parent, so its mapFromGlobal is the whole conversion.
void CenterWindowOn(QWidget* window, const QWidget* reference, const QWidget* parent);

// A machine by its name, else its host; a user by the display name, else the account ID.
std::u16string GetDisplayName(const MonitoredEntry::MFP& mfp);
std::u16string GetDisplayName(const MonitoredEntry::User& user);
// A user of a machine's list by the display name when not empty, else the user name.
std::string GetUserDisplayName(const OB::User& user);

// "%d/%02d/%02d %02d:%02d:%02d", or without the seconds when the time has none; as the feed wrote
// it, in no other zone.
std::u16string FormatEventTime(const RSS::EventTime& time);

// Dialog units of a font: a quarter of the average character width across, an eighth of the line
// height down.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    QRect Rect(int x, int y, int width, int height) const;
    int X(int units) const;
    int Y(int units) const;

private:
    int baseX_;
    int baseY_;
};

}  // namespace UI
}  // namespace Tessel
