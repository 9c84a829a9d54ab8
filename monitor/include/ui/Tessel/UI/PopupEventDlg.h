#pragma once

// The pop-up: the event dialog at the bottom-right corner of the primary screen's work area,
// above other windows, closing itself after the entry's erase time unless the mouse moves over
// it. Non-modal and registered as a pop-up, so that the waits of other windows leave it usable.
//
// QtPopupPresenter is the pop-up manager's way to the windows: it makes each pop-up on the GUI
// thread around the part prepared on the manager's thread, keeps the current one, and reports its
// end back.

#include <memory>

#include <QObject>
#include <QPointer>

#include "Tessel/MachineEvent/PopupPresenter.h"
#include "Tessel/UI/EventDlg.h"

class QTimer;

namespace Tessel {
namespace UI {

class PopupEventDlg : public EventDlg {
public:
    // GUI thread: the event dialog's initialisation, not yet shown.
    explicit PopupEventDlg(std::shared_ptr<Pimpl> pimpl);

    // Places the window at the work area's corner, shows it topmost and starts the erase timer.
    void Open();

    void done(int code) override;

protected:
    // The erase timer: a single shot after the erase time, when that is not 0.
    void StartTimer();
    // The erase timer fired: ends the pop-up as erased (IDCANCEL), after a running job.
    void OnTimer();
    // The mouse moved over the pop-up: it stays open until closed.
    void OnMouseMove();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Mouse moves count over the dialog and its passive children (labels, group boxes, the
    // picture), not over buttons or the list.
    void WatchMouseMoves();

    std::int32_t eraseTime_ = 0;
    QTimer* eraseTimer_ = nullptr;
};

class QtPopupPresenter : public QObject, public MachineEvent::PopupPresenter {
public:
    // GUI thread.
    explicit QtPopupPresenter(QObject* parent = nullptr);
    // Closes an open pop-up and lets it go.
    ~QtPopupPresenter() override;

    std::shared_ptr<Prepared> Prepare(MonitoredEntry::EntryManager& manager, BasicID<long> entryId,
                                      BasicID<long> eventId, const MachineEvent::Event& event) override;
    void Show(std::shared_ptr<Prepared> popup, Ended ended, Stopped stopped) override;
    void Close() override;

    // GUI thread: the pop-up made last, until the next one or the close; null when none.
    PopupEventDlg* Current() const { return current_.data(); }

private:
    // GUI thread.
    void ShowNow(const std::shared_ptr<Prepared>& popup, const Ended& ended, const Stopped& stopped);
    void CloseNow();

    QPointer<PopupEventDlg> current_;
};

}  // namespace UI
}  // namespace Tessel
