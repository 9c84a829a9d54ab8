#pragma once

// The notification-area icon: icon 128 while no event is unread, icon 141 while some are, the
// application title as its tooltip and the tray menu as its context menu. The desktop part is the
// TrayBackend, QSystemTrayIcon in the program and a recording fake in tests. GUI thread only.
//
// Many Linux desktops have no tray. The icon is then still "shown": the program runs without it,
// says so once on standard error, and Qt docks it when a tray appears, with the image last set.

#include <functional>
#include <memory>

#include <QIcon>
#include <QString>

class QMenu;

namespace Tessel {
namespace UI {

class TrayBackend {
public:
    // What the user did with the icon.
    enum class Activation { DoubleClick, Context, Trigger, Other };

    virtual ~TrayBackend() = default;
    // Whether a tray host is there now.
    virtual bool IsAvailable() const = 0;
    virtual void SetIcon(const QIcon& icon) = 0;
    virtual void SetToolTip(const QString& tip) = 0;
    // The menu that the tray host shows at a context request; the caller keeps it alive.
    virtual void SetContextMenu(QMenu* menu) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual void OnActivated(std::function<void(Activation)> activated) = 0;
};

// QSystemTrayIcon.
std::unique_ptr<TrayBackend> MakeQtTrayBackend();

// 0: no unread event (icon 128); any other value: unread events (icon 141).
using StatusTag = int;
inline constexpr StatusTag kNoUnreadEvent = 0;
inline constexpr StatusTag kUnreadEvents = 1;

// The longest tooltip, in UTF-16 units.
inline constexpr int kMaxToolTip = 127;

class SystemTrayIcon {
public:
    // Loads both icons; throws Tessel::SystemError when one does not load.
    explicit SystemTrayIcon(std::unique_ptr<TrayBackend> backend);
    ~SystemTrayIcon();
    SystemTrayIcon(const SystemTrayIcon&) = delete;
    SystemTrayIcon& operator=(const SystemTrayIcon&) = delete;

    // Sets the tooltip (the application title, cut to kMaxToolTip units) and where activations go.
    void Initialize(std::function<void(TrayBackend::Activation)> activated);
    void SetMenu(QMenu* menu);
    // Adds the icon with the tag's image.
    void Show(StatusTag tag);
    // Replaces the image while shown; nothing otherwise.
    void Change(StatusTag tag);
    // Removes the icon while shown.
    void Delete() noexcept;
    bool IsShown() const { return shown_; }

private:
    std::unique_ptr<TrayBackend> backend_;
    QIcon normal_;
    QIcon unread_;
    bool shown_ = false;
};

// The title as a tooltip: at most kMaxToolTip UTF-16 units, never ending in half a pair.
QString TrayToolTip(const QString& title);

}  // namespace UI
}  // namespace Tessel
