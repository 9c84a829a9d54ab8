#pragma once

// The one seam through which every message box of the program is shown. The production service
// is a QMessageBox, window-modal to its parent (a box without a parent blocks no window) and
// waiting in its own loop; tests install a recording service that scripts the answers. GUI
// thread only.

#include <QString>

class QWidget;

namespace Tessel {
namespace UI {

enum class MessageIcon { Information, Warning, Critical, Question };
enum class MessageButtons { Ok, YesNo };
// None: the box could not be shown at all.
enum class MessageAnswer { None, Ok, Yes, No };

struct MessageRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString text;  // plain text; a CR LF is one line break
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
};

class MessageService {
public:
    virtual ~MessageService() = default;
    virtual MessageAnswer Show(const MessageRequest& request) = 0;
};

MessageService& GetMessageService();
// Installs `service`, which the caller keeps alive while it is installed; null reinstalls the
// QMessageBox service. Returns the previous one.
MessageService* SetMessageService(MessageService* service);

// The caption of every box: "Tessel2" until start-up sets it.
QString GetApplicationTitle();
void SetApplicationTitle(const QString& title);

// A box with the application title as caption. Yes is the default button of a Yes/No box.
MessageAnswer ShowMessage(QWidget* parent, const QString& text, MessageIcon icon,
                          MessageButtons buttons = MessageButtons::Ok);

}  // namespace UI
}  // namespace Tessel
