#pragma once

// A window that follows the entry model. The entry manager calls Update on its notifier thread,
// where no window may be touched: Update only posts an event to the view, and the view's event()
// runs OnModelChanged on the GUI thread, which re-reads what it shows under the model lock.
//
// T is a QObject class: a QDialog for the dialogs, a plain QObject for the main frame, which is no
// widget. moc does not handle templates, so the view has no Q_OBJECT of its own.
//
// The manager holds an observer member of the view rather than the view itself: a destructor that
// has begun rewrites its object's virtual table pointer, under a notification that may be in
// flight, whereas the member stays intact until ~View has detached it. RemoveObserver waits for a
// running Update, and none follows; so a view may be destroyed at any time.
//
// Attach at the end of the window's initialisation: an exception there fails the opening. Detach
// in the close path; ~View detaches too. Never attach or detach while holding the model lock
// (inside OnModelChanged's locked part, for instance).

#include <atomic>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Observer.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/ThreadHandoff.h"

namespace Tessel {
namespace UI {

// The one event type through which every view learns of a model change.
QEvent::Type ModelChangedEventType();

template <class T>
class View : public T {
public:
    // The dialog form gets its manager here, the frame form later through SetEntryManager; none
    // is attached before Attach.
    template <class... Args>
    explicit View(MonitoredEntry::EntryManager* manager, Args&&... args)
        : T(std::forward<Args>(args)...), manager_(manager) {}

    ~View() override { Detach(); }

    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Leaves the old manager, keeps the new one and, while attached, joins it; joining gives one
    // OnModelChanged soon after. Throws what AddObserver and RemoveObserver throw.
    void SetEntryManager(MonitoredEntry::EntryManager* manager) {
        if (manager_) manager_->RemoveObserver(&observer_);
        manager_ = manager;
        if (attached_ && manager_) manager_->AddObserver(&observer_);
    }

    MonitoredEntry::EntryManager* GetEntryManager() const { return manager_; }

    // Notifier thread: one event per burst of changes, since every handling re-reads everything.
    void Update(const MonitoredEntry::EntryManager&) {
        if (pending_.exchange(true)) return;
        auto* event = new QEvent(ModelChangedEventType());
        detail::PostedBy(&pending_);
        QCoreApplication::postEvent(this, event);
    }

protected:
    // GUI thread, after a model change: re-read the model and update the window.
    virtual void OnModelChanged() = 0;

    void Attach() {
        attached_ = true;
        SetEntryManager(manager_);
    }

    void Detach() noexcept {
        if (!attached_) return;
        attached_ = false;
        try {
            if (manager_) manager_->RemoveObserver(&observer_);
        } catch (...) {
        }
    }

    bool event(QEvent* event) override {
        detail::ReceivedBy(&pending_);
        if (event->type() != ModelChangedEventType()) return T::event(event);
        pending_ = false;
        // An event posted before the detach finds the view detached.
        if (attached_) Guard(Window(), [this] { OnModelChanged(); });
        return true;
    }

private:
    class Forwarder : public MonitoredEntry::Observer {
    public:
        explicit Forwarder(View& view) : view_(view) {}
        void Update(const MonitoredEntry::EntryManager& manager) override { view_.Update(manager); }

    private:
        View& view_;
    };

    QWidget* Window() {
        if constexpr (std::is_base_of_v<QWidget, T>) {
            return this;
        } else {
            return nullptr;
        }
    }

    MonitoredEntry::EntryManager* manager_;
    bool attached_ = false;
    std::atomic<bool> pending_{false};
    Forwarder observer_{*this};
};

}  // namespace UI
}  // namespace Tessel
