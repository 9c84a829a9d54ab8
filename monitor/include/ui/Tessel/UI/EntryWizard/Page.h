#pragma once

// A page of the entry wizard. Its first forward activation initialises it once (texts, controls);
// every forward activation then runs OnActivatePage. Next asks Validate, which may talk to the
// machine, and goes to GetNextPageID. The page's button update says whether Next (or Finish) is
// enabled; Back is the wizard's history. Values stay when the user goes back.

#include <boost/core/noncopyable.hpp>

#include <QPointer>
#include <QString>
#include <QWizardPage>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/UI/DDX/DDX_Text.h"

namespace Tessel {
namespace UI {
namespace EntryWizard {

class Wizard;

// The buttons that a page's update enables.
enum WizardButtons : int { kBack = 1, kNext = 2, kFinish = 4 };

class Page : public QWizardPage, private boost::noncopyable {
public:
    ~Page() override;

    int GetTemplateID() const { return templateId_; }
    // "<wizard title> <step>/3", the wizard's title while the page is current.
    const QString& GetCaption() const { return caption_; }
    void SetCaption(const QString& caption) { caption_ = caption; }
    // The page whose Next led here last; 0 until then.
    int GetBackTarget() const { return backTarget_; }

    // The next page's template id; 0: the next page in order.
    virtual int GetNextPageID() const { return 0; }

    // Each of these needs the page to be on a wizard: Tessel::SystemError (1400) otherwise.
    // The configuration's default entry settings.
    const MonitoredEntry::EntryProperty& GetDefaultEntryProperty() const;
    // The entry under construction.
    const MonitoredEntry::EntryProperty& GetEntryProperty() const;
    void SetEntryProperty(const MonitoredEntry::EntryProperty& property);
    MonitoredEntry::EntryManager& GetEntryManager() const;
    // The wizard's page of that template id; Tessel::SystemError (1400) when there is none.
    Page* GetPage(int templateId) const;
    // Sets what the page's Next or Finish may do: re-evaluated by the wizard at once.
    void SetWizardButtons(int buttons);

    // QWizardPage's side.
    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    int nextId() const override;
    bool isComplete() const override;

protected:
    Page(int templateId, QWidget* parent = nullptr);

    Wizard& GetWizard() const;

    // Once, at the first forward activation: texts and the controls' first values.
    virtual void OnInitDialog() = 0;
    // At every forward activation, after the initialisation.
    virtual void OnActivatePage() {}
    // Next: true lets the wizard go on. Expected failures are shown here and answer false.
    virtual bool Validate() { return true; }
    // Both directions between the values and the controls.
    virtual void DoDataExchange(DataExchange&) {}

    // Controls to values (save) or values to controls; the change handlers do not run while the
    // values are being written. False when a control's text did not convert.
    bool UpdateData(bool save);
    bool IsWriting() const { return writing_; }
    // A control's text did not convert at the last save.
    bool ExchangeFailed() const { return exchangeFailed_; }

    // Whether the page may still act after a wait: it exists, and the application is not quitting.
    static bool StillActive(const QPointer<Page>& page);

    // Authenticates `user` on the entry's machine when the configuration asks for it (refused:
    // 216; a communication failure: 180) and stores it as the entry's user. False: stay.
    bool CheckAndStoreUser(const MonitoredEntry::User& user);

private:
    const int templateId_;
    QString caption_;
    int backTarget_ = 0;
    int buttons_ = 0;
    bool initialized_ = false;
    bool writing_ = false;
    bool exchangeFailed_ = false;
};

}  // namespace EntryWizard
}  // namespace UI
}  // namespace Tessel
