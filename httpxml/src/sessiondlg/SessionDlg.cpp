#include "sessiondlg/SessionDlg.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace obxxpars::sessiondlg {
namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The progress dialog: message, bar and cancel button, window-modal without a parent so that it
// blocks no other window. It lives on the GUI thread and reads only the shared state.
class CSessionDlg : public QDialog {
public:
    explicit CSessionDlg(std::shared_ptr<ProgressState> state) : state_(std::move(state)) {
        setObjectName(QStringLiteral("2000"));
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        setWindowModality(Qt::WindowModal);
        setWindowTitle(FromUtf8(state_->Texts().title));

        // Dialog units: a quarter of the average character width, an eighth of the line height.
        const QFontMetrics metrics(font());
        const int cx = metrics.averageCharWidth(), cy = metrics.height();
        const auto place = [cx, cy](QWidget* w, int x, int y, int width, int height) {
            w->setGeometry(x * cx / 4, y * cy / 8, width * cx / 4, height * cy / 8);
        };
        setFixedSize(195 * cx / 4, 80 * cy / 8);

        auto* message = new QLabel(FromUtf8(state_->Texts().message), this);
        message->setObjectName(QStringLiteral("2000"));
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        place(message, 10, 10, 175, 30);

        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("2001"));
        bar_->setRange(0, 100);
        bar_->setValue(state_->Percent());
        bar_->setTextVisible(false);
        place(bar_, 10, 45, 175, 8);

        cancel_ = new QPushButton(FromUtf8(state_->Texts().cancelCaption), this);
        cancel_->setObjectName(QStringLiteral("2"));
        place(cancel_, 70, 60, 50, 14);
        if (state_->Texts().cancelCaption.empty()) {
            cancel_->setEnabled(false);
            cancel_->hide();
        }
        QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

        timer_ = new QTimer(this);
        QObject::connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_->start(100);
    }

    const ProgressState* State() const noexcept { return state_.get(); }

    // Ends with OK once the exchange is over.
    void Finish() {
        timer_->stop();
        accept();
    }

    // The cancel button and Esc: closes the session, or does nothing while none is open.
    void reject() override {
        if (!cancel_->isEnabled()) return;
        bool cancelled = false;
        try {
            cancelled = state_->Cancel();
        } catch (...) {
        }
        if (!cancelled) return;
        timer_->stop();
        QDialog::reject();
    }

private:
    void Tick() {
        if (state_->Ended()) {
            Finish();
            return;
        }
        bar_->setValue(state_->Percent());
    }

    std::shared_ptr<ProgressState> state_;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer* timer_ = nullptr;
};

CSessionDlg* DialogOf(const ProgressState* state) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = dynamic_cast<CSessionDlg*>(widget); dialog && dialog->State() == state)
            return dialog;
    return nullptr;
}

}  // namespace

bool GuiAvailable() noexcept {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

namespace {

// Runs `work` on the GUI thread when the process has a QApplication; never waits for it. A failure
// only means no dialog: the exchange goes on.
template <class Work>
void PostToGui(Work work) noexcept {
    try {
        if (GuiAvailable())
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    } catch (...) {
    }
}

}  // namespace

void QueueShow(const std::shared_ptr<ProgressState>& state) noexcept {
    if (!state) return;
    PostToGui([state] {
        try {
            if (state->Ended() || DialogOf(state.get())) return;
            auto* dialog = new CSessionDlg(state);
            dialog->show();
        } catch (...) {
        }
    });
}

void QueueClose(const std::shared_ptr<ProgressState>& state) noexcept {
    if (!state) return;
    PostToGui([state] {
        if (CSessionDlg* dialog = DialogOf(state.get())) dialog->Finish();
    });
}

}  // namespace obxxpars::sessiondlg
