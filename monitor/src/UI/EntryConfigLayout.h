#pragma once

// The controls of the settings sheet's pages, each named by its id. Labels and value texts are
// plain text; value texts wrap rather than widen the sheet; digits-only edits take [0-9]* and are
// as wide as their numbers.

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "Tessel/UI/UpDownCtrl.h"
#include "Tessel/UI/Utility.h"

namespace Tessel {
namespace UI {
namespace sheetlayout {

template <class T>
T* Named(T* control, int id) {
    control->setObjectName(QString::number(id));
    return control;
}

inline QLabel* AddLabel(QWidget* page, int id, const QString& placeholder) {
    auto* label = Named(new QLabel(page), id);
    label->setTextFormat(Qt::PlainText);
    label->setText(placeholder);
    return label;
}

// A static that shows a value of the machine or the user.
inline QLabel* AddValue(QWidget* page, int id) {
    auto* label = AddLabel(page, id, QString());
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(DialogUnits(page->font()).X(100));
    return label;
}

inline QLineEdit* AddEdit(QWidget* page, int id) {
    return Named(new QLineEdit(page), id);
}

inline QLineEdit* AddNumberEdit(QWidget* page, int id) {
    auto* edit = AddEdit(page, id);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setFixedWidth(DialogUnits(page->font()).X(44));
    return edit;
}

// An up-down control on the edit's right, stepping inside the range.
inline UpDownCtrl* AddUpDown(QWidget* page, int id, QLineEdit* buddy) {
    auto* upDown = Named(new UpDownCtrl(page), id);
    upDown->SetBuddy(buddy);
    upDown->setFixedWidth(DialogUnits(page->font()).X(11));
    return upDown;
}

inline QCheckBox* AddCheckBox(QWidget* page, int id, const QString& placeholder) {
    return Named(new QCheckBox(placeholder, page), id);
}

inline QPushButton* AddButton(QWidget* page, int id, const QString& placeholder) {
    auto* button = Named(new QPushButton(placeholder, page), id);
    button->setAutoDefault(false);
    return button;
}

// The widgets side by side from the left, the rest of the row empty.
inline QHBoxLayout* Left(std::initializer_list<QWidget*> widgets) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    for (QWidget* widget : widgets) row->addWidget(widget);
    row->addStretch();
    return row;
}
inline QHBoxLayout* Left(QWidget* widget) {
    return Left({widget});
}

// A property page's margins and a minimum size, in dialog units.
inline void SetPageMargins(QWidget* page, QLayout* layout) {
    const DialogUnits units(page->font());
    layout->setContentsMargins(units.X(7), units.Y(7), units.X(7), units.Y(7));
    page->setMinimumSize(units.X(252), units.Y(150));
}

}  // namespace sheetlayout
}  // namespace UI
}  // namespace Tessel
