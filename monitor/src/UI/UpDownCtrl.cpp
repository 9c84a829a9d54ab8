/*
 * A pair of auto-repeating arrow buttons that step the integer in a buddy line edit within a
 * range. Clicks on the buttons and the Up and Down keys in the buddy, caught by an event filter,
 * both go through Step, which rewrites the buddy's text from Stepped. Nothing happens without a
 * buddy or while the control is disabled.
 */
#include "Tessel/UI/UpDownCtrl.h"

#include <algorithm>

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tessel/UI/Guard.h"

namespace Tessel {
namespace UI {
namespace {

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType arrow) {
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    // No focus, so focus stays in the buddy while the arrows are clicked.
    button->setFocusPolicy(Qt::NoFocus);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    return button;
}

}  // namespace

UpDownCtrl::UpDownCtrl(QWidget* parent)
    : QWidget(parent), up_(MakeArrow(this, Qt::UpArrow)), down_(MakeArrow(this, Qt::DownArrow)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up_);
    layout->addWidget(down_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    connect(up_, &QToolButton::clicked, this, [this] { Guard(window(), [this] { Step(1); }); });
    connect(down_, &QToolButton::clicked, this, [this] { Guard(window(), [this] { Step(-1); }); });
}

void UpDownCtrl::SetBuddy(QLineEdit* edit) {
    // The filter moves from the old buddy to the new one; null just detaches.
    if (buddy_) buddy_->removeEventFilter(this);
    buddy_ = edit;
    if (buddy_) buddy_->installEventFilter(this);
}

void UpDownCtrl::SetRange(std::int32_t lower, std::int32_t upper) {
    // Reversed bounds are swapped: SetRange(10, 1) gives 1..10.
    lower_ = std::min(lower, upper);
    upper_ = std::max(lower, upper);
}

std::int32_t UpDownCtrl::Stepped(const QString& text, int count, std::int32_t lower, std::int32_t upper) {
    // With range 1..10 and count 1: empty text gives 1, "5" gives 6, "10" stays 10, "15" comes to
    // 10 without stepping, "x" gives 10 and "-x" gives 1.
    if (text.isEmpty()) return lower;
    bool converted = false;
    const qlonglong number = text.toLongLong(&converted);
    // A number outside the range (digits beyond 64 bits lie above any) first comes to the bound.
    if (!converted) return text.startsWith(u'-') ? lower : upper;
    if (number < lower) return lower;
    if (number > upper) return upper;
    return static_cast<std::int32_t>(std::clamp<qlonglong>(number + count, lower, upper));
}

void UpDownCtrl::Step(int count) {
    if (!buddy_ || !isEnabled()) return;
    buddy_->setText(QString::number(Stepped(buddy_->text(), count, lower_, upper_)));
}

bool UpDownCtrl::eventFilter(QObject* target, QEvent* event) {
    // The type first: a buddy being destroyed still sends events, and is no QLineEdit any more.
    if (event->type() == QEvent::KeyPress && target == buddy_ && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Guard(window(), [this, key] { Step(key == Qt::Key_Up ? 1 : -1); });
            // Consumed, so the line edit does not also handle the key.
            return true;
        }
    }
    return QWidget::eventFilter(target, event);
}

}  // namespace UI
}  // namespace Tessel
