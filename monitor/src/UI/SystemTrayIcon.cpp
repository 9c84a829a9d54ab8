/*
 * Shows the program's tray icon through a replaceable backend, with the Qt tray icon as the real
 * one. The constructor loads both icons up front, Initialize sets the tool tip and the activation
 * callback, and Show makes the icon visible; Change and Delete act only after Show has run, and
 * the destructor hides the icon again. Qt's activation reasons are mapped onto the backend's own
 * Activation values.
 */
#include "Tessel/UI/SystemTrayIcon.h"

#include <cstdio>
#include <utility>

#include <QFile>
#include <QSystemTrayIcon>

#include "Tessel/Exceptions.h"
#include "Tessel/UI/MessageService.h"
#include "platform/error_codes.h"

namespace Tessel {
namespace UI {
namespace {

// Throws kFileNotFound when the resource is absent or Qt gives a null icon, so a bad path fails
// construction rather than showing a blank icon.
QIcon LoadIcon(const QString& path) {
    QIcon icon(path);
    if (!QFile::exists(path) || icon.isNull())
        BOOST_THROW_EXCEPTION(SystemError(platform::error::kFileNotFound, path.toStdString()));
    return icon;
}

class QtTrayBackend : public TrayBackend {
public:
    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void SetIcon(const QIcon& icon) override { icon_.setIcon(icon); }
    void SetToolTip(const QString& tip) override { icon_.setToolTip(tip); }
    void SetContextMenu(QMenu* menu) override { icon_.setContextMenu(menu); }
    void SetVisible(bool visible) override { icon_.setVisible(visible); }
    void OnActivated(std::function<void(Activation)> activated) override {
        // Drops the earlier connection so that only the latest callback fires; the icon is the
        // context object, so the connection ends with it.
        QObject::disconnect(connection_);
        connection_ = QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                                       [activated = std::move(activated)](QSystemTrayIcon::ActivationReason reason) {
                                           switch (reason) {
                                               case QSystemTrayIcon::DoubleClick: activated(Activation::DoubleClick); break;
                                               case QSystemTrayIcon::Context: activated(Activation::Context); break;
                                               case QSystemTrayIcon::Trigger: activated(Activation::Trigger); break;
                                               // Any other reason, such as a middle click, arrives
                                               // as Other.
                                               default: activated(Activation::Other); break;
                                           }
                                       });
    }

private:
    QSystemTrayIcon icon_;
    QMetaObject::Connection connection_;
};

}  // namespace

std::unique_ptr<TrayBackend> MakeQtTrayBackend() {
    return std::make_unique<QtTrayBackend>();
}

// Cuts to kMaxToolTip UTF-16 units; a trailing high surrogate is dropped too, so a pair split at
// the cut leaves no lone half and the tip is one unit shorter.
QString TrayToolTip(const QString& title) {
    if (title.size() <= kMaxToolTip) return title;
    QString tip = title.left(kMaxToolTip);
    if (tip.back().isHighSurrogate()) tip.chop(1);
    return tip;
}

SystemTrayIcon::SystemTrayIcon(std::unique_ptr<TrayBackend> backend)
    : backend_(std::move(backend)),
      normal_(LoadIcon(QStringLiteral(":/icons/128.svg"))),
      unread_(LoadIcon(QStringLiteral(":/icons/141.svg"))) {}

SystemTrayIcon::~SystemTrayIcon() {
    Delete();
}

void SystemTrayIcon::Initialize(std::function<void(TrayBackend::Activation)> activated) {
    backend_->SetToolTip(TrayToolTip(GetApplicationTitle()));
    backend_->OnActivated(std::move(activated));
}

void SystemTrayIcon::SetMenu(QMenu* menu) {
    backend_->SetContextMenu(menu);
}

void SystemTrayIcon::Show(StatusTag tag) {
    // Without a tray only a note goes to stderr; the icon is still set and made visible.
    if (!backend_->IsAvailable())
        std::fputs("Tessel2: no system tray; running without an icon until one appears\n", stderr);
    // Any tag other than kNoUnreadEvent shows the unread icon.
    backend_->SetIcon(tag == kNoUnreadEvent ? normal_ : unread_);
    backend_->SetVisible(true);
    shown_ = true;
}

void SystemTrayIcon::Change(StatusTag tag) {
    if (!shown_) return;
    backend_->SetIcon(tag == kNoUnreadEvent ? normal_ : unread_);
}

void SystemTrayIcon::Delete() noexcept {
    if (!shown_) return;
    shown_ = false;
    // Hiding errors are swallowed: this runs from the destructor and must not throw.
    try {
        backend_->SetVisible(false);
    } catch (...) {
    }
}

}  // namespace UI
}  // namespace Tessel
