/*
 * Shows message boxes through a replaceable service. ShowMessage builds a request with the current
 * caption and hands it to the installed service, or to a Qt message box service when none is
 * installed. One mutex guards the installed pointer and the caption, and it is released before the
 * box runs, so no box holds it during its loop. SetMessageService returns the service it replaces
 * so a caller can put it back.
 */
#include "Tessel/UI/MessageService.h"

#include <mutex>

#include <QMessageBox>
#include <QPointer>

namespace Tessel {
namespace UI {
namespace {

class BoxService : public MessageService {
public:
    MessageAnswer Show(const MessageRequest& request) override {
        QMessageBox::Icon icon = QMessageBox::Information;
        switch (request.icon) {
            case MessageIcon::Information: icon = QMessageBox::Information; break;
            case MessageIcon::Warning: icon = QMessageBox::Warning; break;
            case MessageIcon::Critical: icon = QMessageBox::Critical; break;
            case MessageIcon::Question: icon = QMessageBox::Question; break;
        }
        // Only YesNo gets two buttons; any other button set shows a single Ok.
        const bool question = request.buttons == MessageButtons::YesNo;
        QString text = request.text;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QPointer<QMessageBox> box = new QMessageBox(
            icon, request.caption, text, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, request.parent);
        // The box outlives exec, so the code below decides its deletion through the QPointer.
        box->setAttribute(Qt::WA_DeleteOnClose, false);
        box->setTextFormat(Qt::PlainText);
        // Modal to its parent only: pop-ups stay usable, and a box without a parent blocks nothing.
        box->setWindowModality(Qt::WindowModal);
        if (question) {
            box->setDefaultButton(QMessageBox::Yes);
            box->setEscapeButton(QMessageBox::No);
        }
        const int answer = box->exec();
        // The parent may have gone during the box's loop, and the box with it.
        if (box) delete box.data();
        switch (answer) {
            case QMessageBox::Ok: return MessageAnswer::Ok;
            case QMessageBox::Yes: return MessageAnswer::Yes;
            case QMessageBox::No: return MessageAnswer::No;
            // Any other exec result becomes None, which Affirmation turns into an exception.
            default: return MessageAnswer::None;
        }
    }
};

std::mutex lock;
MessageService* installed = nullptr;
QString title = QStringLiteral("Tessel2");

MessageService& BoxServiceInstance() {
    static BoxService service;
    return service;
}

}  // namespace

MessageService& GetMessageService() {
    std::lock_guard guard(lock);
    return installed ? *installed : BoxServiceInstance();
}

MessageService* SetMessageService(MessageService* service) {
    std::lock_guard guard(lock);
    // An empty slot reports the default service, so installing the returned pointer again restores
    // the same box behaviour as before.
    MessageService* previous = installed ? installed : &BoxServiceInstance();
    installed = service;
    return previous;
}

QString GetApplicationTitle() {
    std::lock_guard guard(lock);
    return title;
}

void SetApplicationTitle(const QString& text) {
    std::lock_guard guard(lock);
    title = text;
}

MessageAnswer ShowMessage(QWidget* parent, const QString& text, MessageIcon icon, MessageButtons buttons) {
    return GetMessageService().Show(MessageRequest{parent, GetApplicationTitle(), text, icon, buttons});
}

}  // namespace UI
}  // namespace Tessel
