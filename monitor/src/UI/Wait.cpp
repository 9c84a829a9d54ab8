#include "Tessel/UI/Wait.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "Tessel/UI/Quitting.h"
#include "Tessel/UI/ThreadHandoff.h"
#include "platform/cancel.h"
#include "platform/deadline.h"

namespace Tessel {
namespace UI {
namespace {

// GUI thread only.
std::vector<QPointer<QWidget>>& Popups() {
    static std::vector<QPointer<QWidget>> popups;
    return popups;
}

bool IsPopup(const QWidget* window) {
    const auto& popups = Popups();
    return std::any_of(popups.begin(), popups.end(), [window](const QPointer<QWidget>& p) { return p == window; });
}

// Marks the hand-over of a worker's end to the GUI thread (see ThreadHandoff.h).
char handoff;

bool OnGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Drops user input while one wait lasts: input aimed at the waiting window, or at any window
// outside the pop-ups (a pop-up, and the boxes and dialogs that it owns). Dropped input is gone,
// not postponed.
class InputDropper : public QObject {
public:
    explicit InputDropper(QWidget* waiting) : waiting_(waiting) { QCoreApplication::instance()->installEventFilter(this); }
    ~InputDropper() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        const QEvent::Type type = event->type();
        const bool close = type == QEvent::Close;
        if (!event->isInputEvent() && !close && type != QEvent::Shortcut && type != QEvent::ShortcutOverride)
            return false;
        // Input reaches widgets through their QWindow first and then the widget itself, where it is
        // judged.
        if (!target->isWidgetType()) return false;
        if (Allowed(static_cast<QWidget*>(target))) return false;
        if (close) {
            event->ignore();  // an accepted close event would close the window all the same
        } else if (type == QEvent::ShortcutOverride) {
            event->accept();  // taken as the widget's own key, so that no shortcut fires either
        }
        return true;
    }

private:
    bool Allowed(const QWidget* widget) const {
        bool inPopup = false;
        for (const QWidget* w = widget->window(); w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
            if (w == waiting_.data()) return false;
            inPopup = inPopup || IsPopup(w);
        }
        return inPopup;
    }

    QPointer<QWidget> waiting_;
};

}  // namespace

WaitCursor::WaitCursor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && OnGuiThread()) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        set_ = true;
    }
}

WaitCursor::~WaitCursor() {
    if (set_) QGuiApplication::restoreOverrideCursor();
}

void RegisterPopup(QWidget* window) {
    auto& popups = Popups();
    popups.erase(std::remove(popups.begin(), popups.end(), nullptr), popups.end());
    if (window && !IsPopup(window)) popups.emplace_back(window);
}

namespace detail {

void WaitFor(QWidget* window, const std::function<void()>& work) {
    if (!OnGuiThread()) {
        work();
        return;
    }
    const WaitCursor cursor;
    const InputDropper dropper(window);
    QEventLoop loop;
    std::exception_ptr failure;
    // The close sequence cancels it as it begins: a machine that stalls cannot hold it.
    std::thread worker([&, quit = QuitCanceller()] {
        try {
            const platform::CancelScope exchanges(quit);
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        detail::PostedBy(&handoff);
        QMetaObject::invokeMethod(
            &loop,
            [&loop] {
                detail::ReceivedBy(&handoff);  // before the capture is read
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    // Returns at once once the main loop has ended; the join then waits for the worker, whose
    // exchanges the quit has cut.
    loop.exec();
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

void PauseWhileWaiting(QWidget* window, std::chrono::milliseconds pause) {
    const auto deadline = platform::Deadline::After(pause);
    if (OnGuiThread()) {
        const InputDropper dropper(window);
        QEventLoop loop;
        QTimer::singleShot(pause, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    // Off the GUI thread, or while the application is quitting, the loop did not wait.
    std::this_thread::sleep_for(deadline.Left());
}

MonitoredEntry::Pause WaitingPause(QWidget* window) {
    return [watched = QPointer<QWidget>(window)](std::chrono::milliseconds pause) {
        // The close sequence waits for the nested loop to end, and the subscriber may never answer.
        if (IsQuitting()) return false;
        PauseWhileWaiting(watched.data(), pause);
        return !IsQuitting();
    };
}

}  // namespace UI
}  // namespace Tessel
