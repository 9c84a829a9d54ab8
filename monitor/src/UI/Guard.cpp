#include "Tessel/UI/Guard.h"

#include "Tessel/Report.h"
#include "Tessel/UI/MessageService.h"

namespace Tessel {
namespace UI {

void ReportUnexpectedFailure(QWidget* parent) noexcept {
    ReportException("window handler");
    try {
        ShowMessage(parent, QString::fromLatin1(kUnsupportedOperationText), MessageIcon::Critical);
    } catch (...) {
        // The box itself failed (out of memory): the line on standard error stays.
    }
}

}  // namespace UI
}  // namespace Tessel
