/*
 * Small window helpers: loading icons, setting a control's text by its type, placing a window at
 * the bottom-right of the primary screen's work area and keeping it there while its frame settles,
 * centring a window, display names, event time text and dialog-unit conversion. Corner placement
 * runs through PlaceAtCorner, both at once and from a CornerKeeper event filter owned by the
 * window.
 */
#include "Tessel/UI/Utility.h"

#include <algorithm>
#include <cstdio>

#include <QAbstractButton>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include "Tessel/Utility/LoadString.h"

namespace Tessel {
namespace UI {
namespace {

// The frame's extent around the client area; zero until the window system has told it.
QMargins FrameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry(), client = window->geometry();
    // Each side is the gap between the frame and client edges; a 30-pixel title bar gives a top of
    // 30.
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

void PlaceAtCorner(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the window stays where it is.
    if (!screen) return;
    window->move(WorkAreaCornerPosition(window->frameGeometry(), screen->availableGeometry()));
    window->update();
}

// Places its window again at its first show and whenever the frame changes, which on X11 is known
// only once the window is mapped. A move by the user keeps the frame and is left alone.
class CornerKeeper : public QObject {
public:
    // Parented to the window, so it is deleted with it.
    explicit CornerKeeper(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QStringLiteral("CornerKeeper"));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (target != window_) return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::Show && !shown_) {
            shown_ = true;
            margins_ = FrameMargins(window_);
            PlaceAtCorner(window_);
        } else if (shown_ && (type == QEvent::Move || type == QEvent::Resize)) {
            if (const QMargins margins = FrameMargins(window_); margins != margins_) {
                margins_ = margins;
                PlaceAtCorner(window_);
            }
        }
        // Never consumes: the window still gets every event.
        return false;
    }

private:
    QWidget* window_;
    bool shown_ = false;
    QMargins margins_;
};

}  // namespace

QIcon LoadIcon(int iconId) {
    const QString file = QStringLiteral(":/icons/%1.svg").arg(iconId);
    // Each failure throws kResourceNameNotFound: a missing file, a null icon, or no 16x16 pixmap.
    if (!QFile::exists(file)) BOOST_THROW_EXCEPTION(SystemError(platform::error::kResourceNameNotFound));
    const QIcon icon(file);
    // Null also when Qt's SVG icon engine is missing.
    if (icon.isNull() || icon.pixmap(QSize(16, 16)).isNull())
        BOOST_THROW_EXCEPTION(SystemError(platform::error::kResourceNameNotFound));
    return icon;
}

void SetWindowIcon(QWidget* window, int iconId) {
    window->setWindowIcon(LoadIcon(iconId));
}

void SetControlText(QWidget* control, const QString& text) {
    if (auto* label = dynamic_cast<QLabel*>(control)) {
        // Plain text, so the string is never read as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else if (auto* button = dynamic_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* group = dynamic_cast<QGroupBox*>(control)) {
        group->setTitle(text);
    } else if (auto* edit = dynamic_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else {
        // Any other widget gets the text as its window title.
        control->setWindowTitle(text);
    }
}

void SetItemText(QWidget* dialog, int controlId, std::uint32_t stringId) {
    SetControlText(GetDlgItem<QWidget>(dialog, controlId), QString::fromStdU16String(LoadText(stringId)));
}

QPoint WorkAreaCornerPosition(const QRect& frame, const QRect& workArea) {
    // Aligns the frame's bottom-right with the work area's: a 300x200 frame in a 1920x1040 area at
    // 0,0 goes to 1620,840.
    return QPoint(workArea.x() + workArea.width() - frame.width(), workArea.y() + workArea.height() - frame.height());
}

void MoveToWorkAreaCorner(QWidget* window) {
    PlaceAtCorner(window);
    // The keeper is found by its object name among direct children, so repeated calls add no
    // second filter.
    if (!window->findChild<CornerKeeper*>(QStringLiteral("CornerKeeper"), Qt::FindDirectChildrenOnly))
        new CornerKeeper(window);
}

QRect CenteredRect(const QRect& window, const QRect& reference) {
    // Integer halves of the summed edges, right and bottom exclusive, rounded toward zero.
    const int referenceX = (reference.left() + reference.left() + reference.width()) / 2;
    const int referenceY = (reference.top() + reference.top() + reference.height()) / 2;
    const int windowX = (window.left() + window.left() + window.width()) / 2;
    const int windowY = (window.top() + window.top() + window.height()) / 2;
    // Reference 0,0 100x100 has centre 50; window 10,10 20x20 has centre 20; it moves by 30 to
    // 40,40.
    return window.translated(referenceX - windowX, referenceY - windowY);
}

void CenterWindowOn(QWidget* window, const QWidget* reference, const QWidget* parent) {
    const QRect onScreen(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect referenceOnScreen(reference->mapToGlobal(QPoint(0, 0)), reference->size());
    // Both rects are compared in global coordinates; the result goes back to the parent's
    // coordinates for move.
    window->move(parent->mapFromGlobal(CenteredRect(onScreen, referenceOnScreen).topLeft()));
}

std::u16string GetDisplayName(const MonitoredEntry::MFP& mfp) {
    return mfp.GetName() ? *mfp.GetName() : mfp.GetHost();
}

std::u16string GetDisplayName(const MonitoredEntry::User& user) {
    return user.GetName() ? *user.GetName() : user.GetID();
}

std::string GetUserDisplayName(const OB::User& user) {
    return user.DisplayName.empty() ? user.UserName : user.DisplayName;
}

std::u16string FormatEventTime(const RSS::EventTime& time) {
    char text[96];
    // Year unpadded, other fields two digits; seconds only when the time has them.
    if (const auto second = time.Second()) {
        std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d:%02d", time.Year(), time.Month(), time.Day(),
                      time.Hour(), time.Minute(), *second);
    } else {
        std::snprintf(text, sizeof text, "%d/%02d/%02d %02d:%02d", time.Year(), time.Month(), time.Day(),
                      time.Hour(), time.Minute());
    }
    const std::string narrow(text);
    // The text holds only ASCII digits and separators, so each byte widens to one UTF-16 unit.
    return std::u16string(narrow.begin(), narrow.end());
}

DialogUnits::DialogUnits(const QFont& font) {
    // As the dialog manager measures a font: the mean width of the 52 Latin letters, the line height.
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters/26 is twice the mean width, and +1 then /2 rounds it: 364 gives 7, 390 (mean 7.5)
    // gives 8. Never below 1.
    baseX_ = std::max(1, (letters / 26 + 1) / 2);
    baseY_ = std::max(1, metrics.height());
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
}

int DialogUnits::X(int units) const {
    // A quarter of the base width per unit, rounded toward zero: base 7 and 10 units give 17.
    return units * baseX_ / 4;
}

int DialogUnits::Y(int units) const {
    // An eighth of the line height per unit: height 16 and 10 units give 20.
    return units * baseY_ / 8;
}

}  // namespace UI
}  // namespace Tessel
