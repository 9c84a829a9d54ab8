#include "Tessel/UI/PopupEventDlg.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>

#include "EventDlgPimpl.h"
#include "Tessel/Report.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/ThreadHandoff.h"
#include "Tessel/UI/Utility.h"
#include "Tessel/UI/Wait.h"

namespace Tessel {
namespace UI {
namespace {

// Controls that take the mouse for themselves: a move over them is not a move over the pop-up.
bool TakesTheMouse(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QAbstractItemView*>(widget);
}

struct PreparedPopup : MachineEvent::PopupPresenter::Prepared {
    std::shared_ptr<EventDlg::Pimpl> pimpl;
};

}  // namespace

PopupEventDlg::PopupEventDlg(std::shared_ptr<Pimpl> pimpl) : EventDlg(std::move(pimpl)) {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    RegisterPopup(this);
    eraseTimer_ = new QTimer(this);
    eraseTimer_->setObjectName(QStringLiteral("EraseTimer"));
    eraseTimer_->setSingleShot(true);
    // The default, coarse timer may fire up to 5 % early; the pop-up stays at least its erase time.
    eraseTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(eraseTimer_, &QTimer::timeout, this, [this] { Guard(this, [this] { OnTimer(); }); });
    WatchMouseMoves();
}

void PopupEventDlg::Open() {
    MoveToWorkAreaCorner(this);
    show();
    raise();
    eraseTime_ = GetPimpl()->eraseTime;
    StartTimer();
}

void PopupEventDlg::StartTimer() {
    // A single-shot QTimer cannot be refused, so no failure path stays.
    if (eraseTime_ != 0) eraseTimer_->start(eraseTime_);
}

void PopupEventDlg::OnTimer() {
    // A close already under way ends the pop-up as it began.
    if (IsClosing()) return;
    GetPimpl()->erased = true;
    OnOK();
}

void PopupEventDlg::OnMouseMove() {
    if (eraseTime_ != 0) eraseTimer_->stop();
}

void PopupEventDlg::done(int code) {
    eraseTimer_->stop();
    EventDlg::done(code);
}

bool PopupEventDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) OnMouseMove();
    return EventDlg::eventFilter(watched, event);
}

void PopupEventDlg::WatchMouseMoves() {
    setMouseTracking(true);
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        bool inside = false;  // part of a control that takes the mouse (a list's viewport, its scroll bars)
        for (QWidget* w = child; w && w != this; w = w->parentWidget())
            inside = inside || TakesTheMouse(w);
        if (inside) {
            // Its moves end there instead of reaching the band behind it.
            child->setAttribute(Qt::WA_NoMousePropagation);
            continue;
        }
        child->setMouseTracking(true);
        child->installEventFilter(this);
    }
}

QtPopupPresenter::QtPopupPresenter(QObject* parent) : QObject(parent) {}

QtPopupPresenter::~QtPopupPresenter() {
    CloseNow();
}

std::shared_ptr<MachineEvent::PopupPresenter::Prepared> QtPopupPresenter::Prepare(
    MonitoredEntry::EntryManager& manager, BasicID<long> entryId, BasicID<long> eventId,
    const MachineEvent::Event& event) {
    auto prepared = std::make_shared<PreparedPopup>();
    prepared->pimpl = EventDlg::MakePimpl(event, &manager, entryId, eventId);
    EventDlg::DownloadThumbnail(*prepared->pimpl);
    return prepared;
}

void QtPopupPresenter::Show(std::shared_ptr<Prepared> popup, Ended ended, Stopped stopped) {
    detail::PostedBy(popup.get());
    QMetaObject::invokeMethod(
        this,
        [this, popup, ended, stopped] {
            detail::ReceivedBy(popup.get());
            ShowNow(popup, ended, stopped);
        },
        Qt::QueuedConnection);
}

void QtPopupPresenter::Close() {
    QMetaObject::invokeMethod(this, [this] { CloseNow(); }, Qt::QueuedConnection);
}

void QtPopupPresenter::ShowNow(const std::shared_ptr<Prepared>& popup, const Ended& ended, const Stopped& stopped) {
    // A stop before the window exists: nothing opens, as if shut-down had closed it.
    if (stopped()) {
        ended(MachineEvent::PopupEnd{});
        return;
    }
    if (current_) {
        if (current_->isVisible()) {
            QObject::connect(current_.data(), &QDialog::finished, current_.data(), &QObject::deleteLater);
        } else {
            current_->deleteLater();
        }
        current_ = nullptr;
    }
    const auto* prepared = dynamic_cast<const PreparedPopup*>(popup.get());
    PopupEventDlg* dialog = nullptr;
    try {
        if (!prepared) BOOST_THROW_EXCEPTION(std::invalid_argument("not a prepared pop-up"));
        dialog = new PopupEventDlg(prepared->pimpl);
    } catch (...) {
        // No window: the event stays unread, and the manager goes on.
        ReportException("pop-up window");
        ended(MachineEvent::PopupEnd{2, false, false});
        return;
    }
    current_ = dialog;
    const std::shared_ptr<EventDlg::Pimpl> pimpl = prepared->pimpl;
    // Told once: at the end, or when the window goes without one.
    auto told = std::make_shared<bool>(false);
    QObject::connect(dialog, &QDialog::finished, this, [ended, pimpl, told](int code) {
        if (*told) return;
        *told = true;
        ended(MachineEvent::PopupEnd{code, pimpl->erased, pimpl->dropPending});
    });
    QObject::connect(dialog, &QObject::destroyed, this, [ended, told] {
        if (*told) return;
        *told = true;
        ended(MachineEvent::PopupEnd{});
    });
    Guard(nullptr, [dialog] { dialog->Open(); });
}

void QtPopupPresenter::CloseNow() {
    PopupEventDlg* dialog = current_.data();
    current_ = nullptr;
    if (!dialog) return;
    const QPointer<PopupEventDlg> watched(dialog);
    if (dialog->isVisible()) {
        // Goes when it has ended: a running job may hold it a while.
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->reject();
    }
    if (watched && !watched->isVisible()) watched->deleteLater();
}

}  // namespace UI
}  // namespace Tessel
