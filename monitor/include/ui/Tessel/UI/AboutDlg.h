#pragma once

// The About box: the program's name, version, the language catalog's version and the copyright.
// Modeless; OK and Cancel close and delete it.

#include "Tessel/UI/Dialog.h"
#include "Tessel/UI/SingletonWnd.h"

namespace Tessel {
namespace UI {

class AboutDlg : public Dialog, public SingletonWnd<AboutDlg> {
public:
    // Initialises the box; throws when that fails (the version information cannot be read, an
    // icon does not load), and the box is then not shown.
    AboutDlg();

protected:
    void OnOK() override;
    void OnCancel() override;
};

// Opens the About box, or raises the open one.
void ShowAboutDlg();

}  // namespace UI
}  // namespace Tessel
