#pragma once

// The message boxes that windows show by string id: the text comes from LoadText, the caption is
// the application title. Each takes the window that the box is modal to (none at start-up).

#include <cstdint>

#include "Tessel/UI/MessageService.h"

namespace Tessel {
namespace UI {
namespace Message {

// Any string with an OK button.
void Show(QWidget* parent, std::uint32_t stringId, MessageIcon icon);

void InitializeFailed(QWidget* parent);    // 175
void CommunicationError(QWidget* parent);  // 180
void InaccessibleData(QWidget* parent);    // 178
void SaveFailed(QWidget* parent);          // 177
void LoadSettingsFailed(QWidget* parent);  // 113
void SaveSettingsFailed(QWidget* parent);  // 116
void NoUsers(QWidget* parent);             // 161, information
void NoDeleteAuthority(QWidget* parent);   // 214
void AuthenticateFailed(QWidget* parent);  // 216

// A Yes/No question: true for Yes. Throws std::bad_alloc when the box could not be shown.
bool Affirmation(QWidget* parent, std::uint32_t stringId);

}  // namespace Message
}  // namespace UI
}  // namespace Tessel
