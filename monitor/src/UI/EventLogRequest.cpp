#include "Tessel/UI/EventLogRequest.h"

#include <mutex>

#include <QCoreApplication>
#include <QMetaObject>

#include "Tessel/UI/Guard.h"

namespace Tessel {
namespace UI {
namespace {

std::mutex lock;
std::function<void()> handler;

}  // namespace

void SetShowEventLogDlgHandler(std::function<void()> replacement) {
    std::lock_guard guard(lock);
    handler = std::move(replacement);
}

void PostShowEventLogDlg() noexcept {
    try {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [] {
                std::function<void()> show;
                {
                    std::lock_guard guard(lock);
                    show = handler;
                }
                if (show) Guard(nullptr, show);
            },
            Qt::QueuedConnection);
    } catch (...) {
        // Nothing to open it with: the request is dropped, as without a handler.
    }
}

}  // namespace UI
}  // namespace Tessel
