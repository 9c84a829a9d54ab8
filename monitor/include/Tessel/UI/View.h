#pragma once

// A window that follows the entry model. The entry manager calls Update on its notifier thread,
// where no window may be touched: Update only posts an event to the view, and the view's event()
// runs OnModelChanged on the GUI thread, which re-reads what it shows under the model lock.
//
// T is a QObject class: a QDialog for the dialogs, a plain QObject for the main frame, which is no
// widget. moc does not handle templates, so the view has no Q_OBJECT of its own.
//
// Attach at the end of the window's initialisation: an exception there fails the opening. Detach
// in the close path; the destructor detaches too, before QObject's destructor runs. Posting to a
// destroyed object is undefined: safety rests on RemoveObserver waiting for a running Update, so
// detaching always comes first. Never attach or detach while holding the model lock (inside
// OnModelChanged's locked part, for instance).

#include <atomic>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Observer.h"
#include "Tessel/UI/Guard.h"

namespace Tessel {
namespace UI {

// The one event type through which every view learns of a model change.
QEvent::Type ModelChangedEventType();

template <class T>
class View : public T, public MonitoredEntry::Observer {
public:
    // The dialog form gets its manager here, the frame form later through SetEntryManager; none
    // is attached before Attach.
    template <class... Args>
    explicit View(MonitoredEntry::EntryManager* manager, Args&&... args)
        : T(std::forward<Args>(args)...), manager_(manager) {}

    ~View() override { Detach(); }

    // Leaves the old manager, keeps the new one and, while attached, joins it; joining gives one
    // OnModelChanged soon after. Throws what AddObserver and RemoveObserver throw.
    void SetEntryManager(MonitoredEntry::EntryManager* manager) {
        if (manager_) manager_->RemoveObserver(this);
        manager_ = manager;
        if (attached_ && manager_) manager_->AddObserver(this);
    }

    MonitoredEntry::EntryManager* GetEntryManager() const { return manager_; }

    // Notifier thread: one event per burst of changes, since every handling re-reads everything.
    void Update(const MonitoredEntry::EntryManager&) override {
        if (!pending_.exchange(true)) QCoreApplication::postEvent(this, new QEvent(ModelChangedEventType()));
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
            if (manager_) manager_->RemoveObserver(this);
        } catch (...) {
        }
    }

    bool event(QEvent* event) override {
        if (event->type() != ModelChangedEventType()) return T::event(event);
        pending_ = false;
        // An event posted before the detach finds the view detached.
        if (attached_) Guard(Window(), [this] { OnModelChanged(); });
        return true;
    }

private:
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
};

}  // namespace UI
}  // namespace Tessel
