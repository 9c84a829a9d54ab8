#pragma once

// Tools of the window tests. Each test program has one QApplication, made at first use (the
// programs link gtest_main, so there is no main of their own).

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "Tessel/UI/MessageService.h"

namespace uitestkit {

// The application: LC_NUMERIC back to "C", and closing the last window does not quit.
QApplication& App();

// A fixture base that makes the application before any member widget.
class Test : public ::testing::Test {
protected:
    Test() { App(); }
};

// Processes events until done() holds; false after a generous bound.
template <class Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    App();
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Processes events for a while, also the deferred deletes of deleteLater.
void Pump(std::chrono::milliseconds span);

// The control with objectName `id` under `parent`, or null.
template <class T = QWidget>
T* Find(const QObject* parent, int id) {
    return parent->findChild<T*>(QString::number(id));
}

// A visible top-level window with objectName `id`, or null.
QWidget* FindWindow(int id);

// Installed for its lifetime: records every box and answers from a script (then OK, or Yes for a
// question).
class RecordingMessageService : public Tessel::UI::MessageService {
public:
    struct Box {
        QPointer<QWidget> parent;
        const QWidget* parentAtShow;  // for comparison only
        QString caption;
        QString text;
        Tessel::UI::MessageIcon icon;
        Tessel::UI::MessageButtons buttons;
    };

    RecordingMessageService();
    ~RecordingMessageService() override;
    RecordingMessageService(const RecordingMessageService&) = delete;
    RecordingMessageService& operator=(const RecordingMessageService&) = delete;

    void Answer(Tessel::UI::MessageAnswer answer) { answers_.push_back(answer); }
    const std::vector<Box>& Boxes() const { return boxes_; }
    void Clear() { boxes_.clear(); }

    Tessel::UI::MessageAnswer Show(const Tessel::UI::MessageRequest& request) override;

private:
    Tessel::UI::MessageService* previous_;
    std::deque<Tessel::UI::MessageAnswer> answers_;
    std::vector<Box> boxes_;
};

// When TESSEL_UI_SHOTS names a folder, saves the window's picture there as
// "<test>-<objectName>.png", for a person to look at. Nothing is asserted on it.
void Shot(QWidget* window);

}  // namespace uitestkit
