#include "Tessel/UI/LoadOutcome.h"

#include <QString>

#include "Tessel/Report.h"
#include "Tessel/UI/MessageService.h"
#include "Tessel/Utility/LoadString.h"

namespace Tessel {
namespace UI {

void ShowLoadOutcome(QWidget* parent, const Serializer::LoadOutcome& outcome) {
    if (outcome.Loaded) return;
    if (outcome.Error) {
        try {
            std::rethrow_exception(outcome.Error);
        } catch (...) {
            ReportException("reading data.dat");
        }
    }
    // The first line is message 113; the second says what became of the file, so that nobody
    // takes the empty list for the loss of the entries.
    QString text = QString::fromStdU16String(LoadText(113));
    text += QLatin1Char('\n');
    if (!outcome.BrokenFile.empty()) {
        text += QStringLiteral("読み込めなかったファイルを %1 に保管しました。")
                    .arg(QString::fromStdString(outcome.BrokenFile));
    } else {
        text += QStringLiteral("data.dat は元の場所に残しています。この実行中は設定を保存しません。");
    }
    ShowMessage(parent, text, MessageIcon::Warning);
}

}  // namespace UI
}  // namespace Tessel
