#pragma once

// An up-down control: two arrow buttons beside a buddy edit that step the edit's decimal number
// inside a range. The edit keeps its own text, which may be empty (no value) or out of range, as
// the user typed it. A step from an empty text gives the lower bound, one from a number outside the
// range the nearer bound, any other the next number inside the range. The Up and Down keys in the
// edit step too.

#include <cstdint>

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace Tessel {
namespace UI {

class UpDownCtrl : public QWidget {
public:
    explicit UpDownCtrl(QWidget* parent = nullptr);

    void SetBuddy(QLineEdit* edit);
    // A range with its bounds in either order.
    void SetRange(std::int32_t lower, std::int32_t upper);
    std::int32_t Lower() const { return lower_; }
    std::int32_t Upper() const { return upper_; }

    // Steps the buddy's number up (positive) or down (negative) by the count.
    void Step(int count);

    // The number after a step from `text`, inside [lower, upper].
    static std::int32_t Stepped(const QString& text, int count, std::int32_t lower, std::int32_t upper);

protected:
    bool eventFilter(QObject* target, QEvent* event) override;

private:
    QPointer<QLineEdit> buddy_;
    QToolButton* up_;
    QToolButton* down_;
    std::int32_t lower_ = 0;
    std::int32_t upper_ = 100;
};

}  // namespace UI
}  // namespace Tessel
