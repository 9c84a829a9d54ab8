#pragma once

// The base of the program's dialogs. Their only end codes are IDOK (1) and IDCANCEL (2): OK runs
// OnOK, and Esc, the close box and reject() run OnCancel, both through the guard. A dialog's
// objectName is its template id, and every control's its control id.

#include <QDialog>

namespace Tessel {
namespace UI {

enum EndCode : int { IDOK = 1, IDCANCEL = 2 };

class Dialog : public QDialog {
public:
    explicit Dialog(int templateId, QWidget* parent = nullptr);

    void accept() override;
    void reject() override;
    // QDialog::Rejected (0) becomes IDCANCEL, so that no caller ever reads 0.
    void done(int code) override;

protected:
    virtual void OnOK();
    virtual void OnCancel();
};

}  // namespace UI
}  // namespace Tessel
