// The data exchange of optional values, and the up-down control's steps.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "Tessel/Exceptions.h"
#include "Tessel/UI/DDX/DDX_Text.h"
#include "Tessel/UI/UpDownCtrl.h"
#include "uitestkit/uitestkit.h"

namespace {

using namespace std::string_literals;
using namespace Tessel::UI;
using OptionalInt = boost::optional<std::int32_t>;
using OptionalText = boost::optional<std::u16string>;

// Fixture whose parent widget owns an edit, a label and a check box. Each child is named with the
// number the tests pass as its control ID: 10, 11 and 12.
class Exchange : public uitestkit::Test {
protected:
    Exchange() {
        edit_->setObjectName("10");
        label_->setObjectName("11");
        check_->setObjectName("12");
    }

    // Declared before the three child pointers, so it is already constructed when their
    // initialisers pass its address as the parent. Qt parenting then deletes the children along
    // with it.
    QWidget dialog_;
    QLineEdit* edit_ = new QLineEdit(&dialog_);
    QLabel* label_ = new QLabel(&dialog_);
    QCheckBox* check_ = new QCheckBox(&dialog_);
};

// Each control gets two round trips, a value and then none. The load exchange (flag false) writes
// the value into the control, and the save exchange (flag true) reads the control's text back into
// a fresh optional.
TEST_F(Exchange, OptionalTextIsAbsentExactlyWhenEmpty) {
    for (QWidget* control : {static_cast<QWidget*>(edit_), static_cast<QWidget*>(label_)}) {
        const int id = control->objectName().toInt();
        // The markup, the ampersand and the non-ASCII characters must come back unchanged. This
        // holds for the label too, whose format the test checks to be plain text at its end.
        OptionalText value = u"<b>Lobby</b> & 複合機"s;
        DataExchange load(&dialog_, false);
        DDX_Text(load, id, value);
        OptionalText back;
        DataExchange save(&dialog_, true);
        DDX_Text(save, id, back);
        EXPECT_TRUE(back == value) << id;
        EXPECT_FALSE(save.Failed());

        value = boost::none;
        DDX_Text(load, id, value);
        // Preset to a non-empty value, so the expectation below proves that the save replaced it
        // with none rather than leaving it as it was.
        back = u"stale"s;
        DDX_Text(save, id, back);
        EXPECT_TRUE(back == boost::none) << id << ": an absent value shows as empty text, and saves back absent";
    }
    EXPECT_EQ(label_->textFormat(), Qt::PlainText);
}

// Each case puts a text in the edit, saves it into an optional preset to 7, and checks the result
// and whether the exchange reports failure. A failing text leaves none, not the 7. The minimum is
// written as -2147483647 - 1 because 2147483648 does not fit in an int literal.
TEST_F(Exchange, OptionalIntConvertsOnly32BitIntegers) {
    struct Case {
        const char* text;
        OptionalInt value;
        bool fails;
    };
    const Case cases[] = {
        {"", boost::none, false},
        {"0", 0, false},
        {"0080", 80, false},
        {"2147483647", 2147483647, false},
        {"-2147483648", -2147483647 - 1, false},
        // Never wrapped: 2^32 + 80 must not become 80.
        {"4294967376", boost::none, true},
        {"2147483648", boost::none, true},
        {"99999999999999999999999", boost::none, true},
        {"12a", boost::none, true},
        {" 1", boost::none, true},
        {"+1", boost::none, true},
        {"１２", boost::none, true},  // full-width digits
    };
    for (const Case& c : cases) {
        edit_->setText(QString::fromUtf8(c.text));
        OptionalInt value = 7;
        DataExchange save(&dialog_, true);
        DDX_Text(save, 10, value);
        EXPECT_TRUE(value == c.value) << c.text;
        EXPECT_EQ(save.Failed(), c.fails) << c.text;
    }

    // The exchange goes on past a failing control.
    edit_->setText("4294967376");
    check_->setChecked(true);
    OptionalInt number;
    bool checked = false;
    DataExchange save(&dialog_, true);
    DDX_Text(save, 10, number);
    // The check box is still saved after the edit failed. Failed() stays set while the later
    // control is still exchanged.
    DDX_Check(save, 12, checked);
    EXPECT_TRUE(save.Failed());
    EXPECT_TRUE(checked);

    DataExchange load(&dialog_, false);
    number = 100000;
    DDX_Text(load, 10, number);
    EXPECT_EQ(edit_->text(), "100000") << "no thousands separators";
    number = boost::none;
    // Loading none writes empty text, the same text that saves back as none in the first test.
    DDX_Text(load, 10, number);
    EXPECT_EQ(edit_->text(), "");
}

// ID 99 names no control, and ID 11 names the label, which is not a check box. Each of the three
// exchanges, in both directions, must throw a SystemError with code 1421.
TEST_F(Exchange, MissingControlsThrowSystemError1421) {
    OptionalText text;
    OptionalInt number;
    bool checked = false;
    for (const bool save : {false, true}) {
        DataExchange dx(&dialog_, save);
        // The unary plus turns each captureless lambda into a plain function pointer. The braced
        // list then has a single element type and deduces an initializer_list.
        for (auto exchange : {+[](DataExchange& d, OptionalText& t, OptionalInt&, bool&) { DDX_Text(d, 99, t); },
                              +[](DataExchange& d, OptionalText&, OptionalInt& n, bool&) { DDX_Text(d, 99, n); },
                              +[](DataExchange& d, OptionalText&, OptionalInt&, bool& c) { DDX_Check(d, 11, c); }}) {
            try {
                exchange(dx, text, number, checked);
                ADD_FAILURE() << "no exception";
            } catch (const Tessel::SystemError& e) {
                EXPECT_EQ(e.code().value(), 1421);
            }
        }
    }
}

// Stepped(text, count, lower, upper) steps the text's number inside [lower, upper]. Empty text
// gives the lower bound. A value outside the range first lands on the nearer bound instead of
// stepping: "61" with +1 gives 60, not 62. An unparseably large number counts as above the range
// and gives 60.
TEST(UpDown, StepsLandInsideTheRange) {
    struct Case {
        const char* text;
        int count;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"", 1, 1},   {"", -1, 1},  // empty: the lower bound
        {"5", 1, 6},  {"5", -1, 4}, {"1", -1, 1}, {"60", 1, 60},
        {"0", 1, 1},  {"0", -1, 1},  {"61", -1, 60}, {"61", 1, 60},  // outside: the nearer bound first
        {"99999999999999999999", -1, 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpDownCtrl::Stepped(QString::fromUtf8(c.text), c.count, 1, 60), c.expected)
            << c.text << " " << c.count;
}

// The range is given as (60, 0), and Lower/Upper report it ordered as 0 and 60. From an empty edit
// the first up gives the lower bound "0". Up, up, down then gives 1. The Up and Down keys in the
// buddy step it the same way.
TEST(UpDown, ArrowsAndKeysStepTheBuddyUnlessDisabled) {
    uitestkit::App();
    QWidget dialog;
    auto* edit = new QLineEdit(&dialog);
    auto* upDown = new UpDownCtrl(&dialog);
    upDown->SetBuddy(edit);
    upDown->SetRange(60, 0);
    EXPECT_EQ(upDown->Lower(), 0);
    EXPECT_EQ(upDown->Upper(), 60);
    QToolButton* up = nullptr;
    QToolButton* down = nullptr;
    // Any button whose arrow is not up is taken as the down button.
    for (auto* button : upDown->findChildren<QToolButton*>())
        (button->arrowType() == Qt::UpArrow ? up : down) = button;
    ASSERT_TRUE(up && down);

    up->click();
    EXPECT_EQ(edit->text(), "0");
    up->click();
    up->click();
    down->click();
    EXPECT_EQ(edit->text(), "1");
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), "2");
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->text(), "1");

    // Once the control is disabled, neither its arrow buttons nor the buddy's arrow keys change
    // the text.
    upDown->setEnabled(false);
    up->click();
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), "1");
}

}  // namespace
