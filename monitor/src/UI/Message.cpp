/*
 * Each fixed message loads its text by number and shows it through ShowMessage with a fixed icon,
 * so every box shares the installed service and its caption. Affirmation alone asks Yes or No and
 * returns the choice as a bool.
 */
#include "Tessel/UI/Message.h"

#include <new>

#include "Tessel/Utility/LoadString.h"
#include "vantrel/exception.h"

namespace Tessel {
namespace UI {
namespace Message {

// Every fixed message below goes through here. A null parent is allowed, and the default box
// service then blocks no window.
void Show(QWidget* parent, std::uint32_t stringId, MessageIcon icon) {
    ShowMessage(parent, QString::fromStdU16String(LoadText(stringId)), icon);
}

void InitializeFailed(QWidget* parent) {
    Show(parent, 175, MessageIcon::Warning);
}

void CommunicationError(QWidget* parent) {
    Show(parent, 180, MessageIcon::Warning);
}

void InaccessibleData(QWidget* parent) {
    Show(parent, 178, MessageIcon::Warning);
}

void SaveFailed(QWidget* parent) {
    Show(parent, 177, MessageIcon::Warning);
}

void LoadSettingsFailed(QWidget* parent) {
    Show(parent, 113, MessageIcon::Warning);
}

void SaveSettingsFailed(QWidget* parent) {
    Show(parent, 116, MessageIcon::Warning);
}

void NoUsers(QWidget* parent) {
    Show(parent, 161, MessageIcon::Information);
}

void NoDeleteAuthority(QWidget* parent) {
    Show(parent, 214, MessageIcon::Warning);
}

void AuthenticateFailed(QWidget* parent) {
    Show(parent, 216, MessageIcon::Warning);
}

bool Affirmation(QWidget* parent, std::uint32_t stringId) {
    const MessageAnswer answer = ShowMessage(parent, QString::fromStdU16String(LoadText(stringId)),
                                             MessageIcon::Question, MessageButtons::YesNo);
    // A None answer is thrown as std::bad_alloc rather than returned as false, so a caller never
    // reads a box that gave no answer as a No.
    if (answer == MessageAnswer::None) BOOST_THROW_EXCEPTION(std::bad_alloc());
    return answer == MessageAnswer::Yes;
}

}  // namespace Message
}  // namespace UI
}  // namespace Tessel
