#pragma once

// One window per modeless window kind. Show opens the kind's window, or raises the open one; a
// window closed by OK or Cancel is gone (the kinds hide and deleteLater themselves), and the next
// Show makes a new object. After the shut-down close nothing of the kind opens again. The values are
// weak (a QPointer), since no widget may outlive the QApplication. GUI thread only.

#include <memory>
#include <type_traits>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "Tessel/UI/Utility.h"

namespace Tessel {
namespace UI {

template <class T>
class SingletonWnd {
public:
    SingletonWnd(const SingletonWnd&) = delete;
    SingletonWnd& operator=(const SingletonWnd&) = delete;

    // Makes the window when there is none (T's constructor initialises it and throws when that
    // fails: nothing is shown then), places it at the work area's corner, then shows, raises and
    // activates it. Nothing after the shut-down close; returns the window or null.
    static T* Show() {
        if (closing_) return nullptr;
        if (!instance_ || instance_->isHidden()) {
            if (instance_) instance_->deleteLater();
            auto window = std::make_unique<T>();
            MoveToWorkAreaCorner(window.get());
            window->show();
            instance_ = window.release();
        }
        instance_->raise();
        instance_->activateWindow();
        return instance_.data();
    }

    // The shut-down close: closes an open window through its cancel path, then keeps the kind
    // from opening again.
    static void CloseAtShutdown() {
        if (T* window = instance_.data(); window && !window->isHidden()) {
            if constexpr (std::is_base_of_v<QDialog, T>) {
                window->reject();
            } else {
                window->close();
            }
        }
        closing_ = true;
    }

    // The open window, or null.
    static T* Instance() { return instance_ && !instance_->isHidden() ? instance_.data() : nullptr; }

protected:
    SingletonWnd() = default;
    ~SingletonWnd() = default;

private:
    static inline QPointer<T> instance_;
    static inline bool closing_ = false;
};

}  // namespace UI
}  // namespace Tessel
