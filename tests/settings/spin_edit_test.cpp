// The number field through real key and mouse events: typing, the key filter,
// pasting, the steps and leaving the field.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/text/IntegerText.h"
#include "platform/widgets/SpinEdit.h"

namespace {

// One key event as the tests send it. Key and text are separate because a keyboard can report a
// text with no matching Qt key, as the Polish letters in KeyFilter do.
struct Stroke {
    Qt::Key key;
    QString text; // what the keyboard layer reports for the key
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

Stroke ch(char c)
{
    // Qt's key codes for ASCII letters are those of the capitals, so 'a' becomes Qt::Key_A with
    // the text "a". Digits and signs pass through toUpper unchanged, so '3' gives Qt::Key_3.
    return {static_cast<Qt::Key>(QChar(c).toUpper().unicode()), QString(QChar(c))};
}

const Stroke kHome{Qt::Key_Home, {}};
const Stroke kEnd{Qt::Key_End, {}};
const Stroke kLeft{Qt::Key_Left, {}};
// These editing keys carry a control character as text, as a real keyboard sends it. The field has
// to let Delete, Backspace and Escape through although that text is neither a digit nor a sign,
// while Return and Enter are refused.
const Stroke kDelete{Qt::Key_Delete, QStringLiteral("\x7f")};
const Stroke kBackspace{Qt::Key_Backspace, QStringLiteral("\b")};
const Stroke kEscape{Qt::Key_Escape, QStringLiteral("\x1b")};
const Stroke kReturn{Qt::Key_Return, QStringLiteral("\r")};
const Stroke kEnter{Qt::Key_Enter, QStringLiteral("\r"), Qt::KeypadModifier};
const Stroke kUp{Qt::Key_Up, {}};
const Stroke kDown{Qt::Key_Down, {}};

// The text is the plain letter, which would be refused with a beep if typed without Ctrl. The
// shortcuts therefore work only if the field takes the modifier into account.
Stroke ctrl(Qt::Key key, char c)
{
    return {key, QString(QChar(c)), Qt::ControlModifier};
}

// A window with two number fields and a plain text box to move the focus to;
// `field` has the five-character limit, `unlimited` none (as Spin_MX).
class SpinEditTest : public ::testing::Test {
protected:
    TSpinEdit* field = nullptr;
    TSpinEdit* unlimited = nullptr;
    QLineEdit* other = nullptr;
    // Counts the refusals of both fields. focus() leaves it alone, so a test that wants a count
    // for each case has to set it back itself.
    int beeps = 0;
    int exits = 0;
    // One log for both fields, in the order the signals arrive, so that a test can check the order
    // between exits and changes and also between the two fields.
    std::vector<std::string> events;
    // A default-constructed QLocale takes the default in force at that moment. The member is built
    // before SetUp runs, so it holds the locale from before the switch to Polish.
    QLocale savedLocale;
    // Last, so that it goes first: its fields report into the members above.
    QWidget window;

    void SetUp() override
    {
        // A separator other than "." shows that the locale's one is used.
        QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
        // The window is the parent of the layout and of the three widgets and deletes them, so the
        // raw pointers in the fixture own nothing.
        auto* layout = new QVBoxLayout(&window);
        field = new TSpinEdit(&window);
        field->setMaxLength(5);
        unlimited = new TSpinEdit(&window);
        other = new QLineEdit(&window);
        layout->addWidget(field);
        layout->addWidget(unlimited);
        layout->addWidget(other);
        for (TSpinEdit* f : {field, unlimited}) {
            f->beep = [this] { ++beeps; };
            // The handlers run long after this loop pass has ended, so they capture the name and
            // the field pointer by value.
            const std::string name = f == field ? "field" : "unlimited";
            QObject::connect(f, &TSpinEdit::exited, [this, f, name] {
                ++exits;
                // The value is read while the signal is being handled. The entry therefore shows
                // whether the limit had already been applied: "exited reading 70000" means it had
                // not.
                events.push_back(name + " exited reading " + std::to_string(f->Value()));
            });
            QObject::connect(f, &TSpinEdit::changed,
                             [this, f, name] { events.push_back(name + " changed to " + f->text().toStdString()); });
        }
        window.show();
        window.activateWindow();
        // Qt has a focus widget only while one of the application's windows is active, so every
        // key sent before this point would have no target.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        focus(field);
    }

    // The default locale belongs to the whole process. Left at Polish, it would carry over into
    // the tests that run afterwards.
    void TearDown() override { QLocale::setDefault(savedLocale); }

    // Moves the focus to a field and starts a fresh log. Clearing comes last because the move
    // itself can make the other field exit and limit its text, and those events are not part of
    // what the caller wants to check.
    void focus(TSpinEdit* f)
    {
        f->setFocus(Qt::OtherFocusReason);
        // Focus given to the field has to end up in its text box, which is where press() then
        // finds it.
        ASSERT_EQ(QApplication::focusWidget(), f->lineEdit());
        events.clear();
        exits = 0;
    }

    // Keys go where the keyboard sends them: to the focused widget.
    static void press(const Stroke& s)
    {
        // Looked up again for each stroke, because a key such as Tab moves the focus and the next
        // stroke has to follow it.
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        // Click sends both the press and the release. sendKeyEvent takes the text as given, so a
        // stroke can pair Key_unknown with a letter such as "ą".
        QTest::sendKeyEvent(QTest::Click, target, s.key, s.text, s.modifiers);
    }
    // Braces around several strokes select this overload, while braces around a key and its text
    // build a single Stroke for the one above.
    static void press(const std::vector<Stroke>& strokes)
    {
        for (const Stroke& s : strokes)
            press(s);
    }
    static void type(const char* text)
    {
        for (const char* p = text; *p; ++p)
            press(ch(*p));
    }
};

TEST_F(SpinEditTest, ReadsEveryIntermediateTextWhileTyping)
{
    // Starting from "77" shows that emptying the field brings the reading back to 0, instead of it
    // being 0 from the outset.
    field->setText("77");
    press({ctrl(Qt::Key_A, 'a'), kBackspace});
    ASSERT_EQ(field->text(), "");
    EXPECT_EQ(field->Value(), 0);
    const std::pair<char, int32_t> steps[] = {{'1', 1}, {'2', 12}, {'0', 120}};
    for (const auto& [key, reading] : steps) {
        press(ch(key));
        EXPECT_EQ(field->Value(), reading) << "after " << key;
    }
    EXPECT_EQ(beeps, 0);
}

// The reading is kept, not worked out on each read: it must follow every way
// the text can change, and be current already for the change's handlers.
TEST_F(SpinEditTest, ReadingFollowsTheTextHoweverItChanges)
{
    // The expected reading, worked out anew from the text: the converted number, or 0 if the text
    // does not convert.
    const auto reading = [](const QString& text) {
        int32_t v = 0;
        return TryStrToInt(text.toStdString(), v) ? v : 0;
    };
    int mismatches = 0;
    // The comparison happens inside the handler, so a field that signalled the change first and
    // updated its reading afterwards would be counted here, even though the check after each way
    // would pass.
    QObject::connect(field, &TSpinEdit::changed, [&] { mismatches += field->Value() != reading(field->text()); });
    struct Way {
        const char* name;
        std::function<void()> change;
    };
    // clang-format off
    const Way ways[] = {
        {"typing", [] { type("123"); }},
        {"backspace", [] { press(kBackspace); }},
        {"delete", [] { press({kHome, kDelete}); }},
        {"setText", [this] { field->setText("4567"); }},
        {"setValue", [this] { field->setValue(99999); }},
        {"cut", [] { press({ctrl(Qt::Key_A, 'a'), ctrl(Qt::Key_X, 'x')}); }},
        {"paste", [] {
             QApplication::clipboard()->setText("89");
             press(ctrl(Qt::Key_V, 'v'));
         }},
        {"undo", [] { press(ctrl(Qt::Key_Z, 'z')); }},
        {"redo", [] { press(ctrl(Qt::Key_Y, 'y')); }},
        {"text box setText", [this] { field->lineEdit()->setText("$1F"); }},
        {"text box insert", [this] { field->lineEdit()->insert("0"); }},
        {"text box clear", [this] { field->lineEdit()->clear(); }},
        {"limit cuts the text", [this] {
             // Cutting "42" to one character leaves "4", so the reading has to fall from 42 to 4
             // without a key press or a new text.
             field->setText("42");
             field->setMaxLength(1);
         }},
        {"step", [] { press(kUp); }},
    };
    // clang-format on
    QString before = field->text();
    // The ways build on each other, so their order matters: typing leaves "123", Backspace "12",
    // Home and Delete "2". Undo needs the paste before it, and redo needs the undo.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.change();
        // A way that left the text alone would pass the reading check without testing anything.
        EXPECT_NE(field->text(), before) << "the way changed nothing";
        EXPECT_EQ(field->Value(), reading(field->text())) << "text " << field->text().toStdString();
        before = field->text();
    }
    EXPECT_EQ(mismatches, 0) << "a change handler saw the old reading";
}

// Until it is first shown a field has no text box and keeps its text itself:
// by the same rules as with one (the length limit, the reading, the change
// events), and the text box it gets then holds that text.
TEST_F(SpinEditTest, AFieldNotYetShownKeepsItsTextByTheSameRules)
{
    // This window stays hidden until all steps are done, which keeps its field without a text box.
    // The twin in the visible window goes through the same steps with one.
    QWidget hidden;
    auto* waiting = new TSpinEdit(&hidden);
    auto* shown = new TSpinEdit(&window);
    // A child added to a window that is already visible stays hidden until it is shown itself.
    shown->show();
    ASSERT_EQ(waiting->findChild<QLineEdit*>(), nullptr);
    std::map<TSpinEdit*, int> changes;
    for (TSpinEdit* f : {waiting, shown})
        QObject::connect(f, &TSpinEdit::changed, [&changes, f] { ++changes[f]; });
    // clang-format off
    const std::function<void(TSpinEdit*)> steps[] = {
        [](TSpinEdit* f) { f->setMaxLength(5); },
        [](TSpinEdit* f) { f->setText("1234567"); },
        [](TSpinEdit* f) { f->setText("12345"); }, // the same text: no change
        [](TSpinEdit* f) { f->setValue(99999); },
        [](TSpinEdit* f) { f->setMaxLength(3); },
        [](TSpinEdit* f) { f->stepUp(); },
        [](TSpinEdit* f) { f->setText("-"); },
        [](TSpinEdit* f) { f->setMaxLength(0); },
        [](TSpinEdit* f) { f->setText("70000"); },
        [](TSpinEdit* f) { f->applyLimit(); },
    };
    // clang-format on
    int step = 0;
    // The steps continue from one another: "1234567" is cut to "12345", 99999 is limited to
    // "65535", the limit of 3 leaves "655" and the step up makes it "665". After "-" the length
    // limit is lifted, and applyLimit turns "70000" into the "65535" checked below.
    for (const auto& change : steps) {
        SCOPED_TRACE(step++);
        change(waiting);
        change(shown);
        EXPECT_EQ(waiting->text(), shown->text());
        EXPECT_EQ(waiting->Value(), shown->Value());
        EXPECT_EQ(changes[waiting], changes[shown]);
    }
    // None of the steps may have made the text box; only showing the window does.
    EXPECT_EQ(waiting->findChild<QLineEdit*>(), nullptr);
    hidden.show();
    ASSERT_NE(waiting->findChild<QLineEdit*>(), nullptr);
    EXPECT_EQ(waiting->lineEdit()->text(), "65535");
    // Compared with the twin and not with 0: a field's 0 means no limit, whereas a QLineEdit with
    // a maximum length of 0 could hold no text at all.
    EXPECT_EQ(waiting->lineEdit()->maxLength(), shown->lineEdit()->maxLength());
    EXPECT_TRUE(waiting->lineEdit()->isVisible());
}

// The text boxes, made when their window is first shown, stand in the focus
// order where their fields were put before: here the second field first.
TEST_F(SpinEditTest, TextBoxesMadeLateTakeTheirFieldsPlacesInTheFocusOrder)
{
    QWidget window2;
    auto* layout = new QVBoxLayout(&window2);
    auto* before = new QLineEdit(&window2);
    auto* first = new TSpinEdit(&window2);
    auto* second = new TSpinEdit(&window2);
    auto* after = new QLineEdit(&window2);
    for (QWidget* w : std::initializer_list<QWidget*>{before, first, second, after})
        layout->addWidget(w);
    // The fields are put in the reverse of the order in which they were created and laid out, so
    // text boxes that merely followed creation order would fail the test.
    QWidget::setTabOrder(before, second);
    QWidget::setTabOrder(second, first);
    QWidget::setTabOrder(first, after);
    window2.show();
    window2.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window2));
    before->setFocus(Qt::OtherFocusReason);
    std::vector<QWidget*> order;
    // Four Tabs make one full round, and the last has to return to the box it started from. An
    // additional stop, such as an arrow button or the field beside its own text box, would shift
    // the list.
    for (int i = 0; i < 4; ++i) {
        press({Qt::Key_Tab, QStringLiteral("\t")});
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{second->lineEdit(), first->lineEdit(), after, before}));
}

TEST_F(SpinEditTest, FiveCharacterLimitButNoneWithoutALimit)
{
    // The last two of the seven digits do not fit and are dropped. The beep count below stays 0,
    // because only refused characters beep, not those beyond the length.
    type("9999999");
    EXPECT_EQ(field->text(), "99999");
    EXPECT_EQ(field->Value(), 99999); // unlimited until the field is left

    focus(unlimited);
    type("1234567");
    EXPECT_EQ(unlimited->text(), "1234567");
    EXPECT_EQ(unlimited->Value(), 1234567);
    EXPECT_EQ(unlimited->MaxLength(), 0);
    EXPECT_EQ(beeps, 0);
}

// A sequence of strokes with the text and the number of beeps it must lead to.
struct KeyCase {
    const char* name;
    std::vector<Stroke> strokes;
    QString after; // from "12" with the cursor at the end
    int beeps;
};

TEST_F(SpinEditTest, KeyFilter)
{
    const KeyCase cases[] = {
        // accepted characters
        {"digit", {ch('3')}, "123", 0},
        {"plus", {ch('+')}, "12+", 0},
        {"minus", {ch('-')}, "12-", 0},
        {"the locale's decimal separator", {ch(',')}, "12,", 0},
        {"keypad digit", {{Qt::Key_5, "5", Qt::KeypadModifier}}, "125", 0},
        // refused, with a beep each
        {"letter", {ch('a')}, "12", 1},
        {"capital letter", {{Qt::Key_Z, "Z", Qt::ShiftModifier}}, "12", 1},
        {"space", {ch(' ')}, "12", 1},
        {"a point that is not the separator", {ch('.')}, "12", 1},
        {"Polish letter", {{Qt::Key_unknown, QStringLiteral("ą")}}, "12", 1},
        {"AltGr letter", {{Qt::Key_unknown, QStringLiteral("ę"), Qt::GroupSwitchModifier}}, "12", 1},
        {"Return", {kReturn}, "12", 1},
        {"keypad Enter", {kEnter}, "12", 1},
        {"two refused", {ch('x'), ch('*')}, "12", 2},
        // control keys work
        {"Backspace", {kBackspace}, "1", 0},
        {"Home then Delete", {kHome, kDelete}, "2", 0},
        {"Left then Backspace", {kLeft, kBackspace}, "2", 0},
        {"Home then type", {kHome, ch('5')}, "512", 0},
        {"End after Home", {kHome, kEnd, ch('5')}, "125", 0},
        {"Escape", {kEscape}, "12", 0},
        {"select all then type", {ctrl(Qt::Key_A, 'a'), ch('7')}, "7", 0},
        {"cut", {ctrl(Qt::Key_A, 'a'), ctrl(Qt::Key_X, 'x')}, "", 0},
        {"copy and paste", {ctrl(Qt::Key_A, 'a'), ctrl(Qt::Key_C, 'c'), kEnd, ctrl(Qt::Key_V, 'v')}, "1212", 0},
    };
    // Each case starts again from "12", whatever the one before left. In "copy and paste", End
    // drops the selection first, so the paste adds to the text and gives "1212" instead of
    // replacing it.
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        field->setText("12");
        field->lineEdit()->end(false);
        beeps = 0;
        press(c.strokes);
        EXPECT_EQ(field->text(), c.after);
        EXPECT_EQ(beeps, c.beeps);
        // Holds for every case, so neither a refused Return nor Escape may move the focus away.
        EXPECT_EQ(QApplication::focusWidget(), field->lineEdit());
    }
}

TEST_F(SpinEditTest, KeysSentToTheFieldItselfAreFilteredAlike)
{
    // The events go to the field, not to its text box. '1' and '2' make "12", 'a' and Return are
    // refused with a beep each, and Up adds 10, which gives "22".
    for (const Stroke& s : {ch('1'), ch('a'), ch('2'), kReturn, kUp})
        QTest::sendKeyEvent(QTest::Click, field, s.key, s.text, s.modifiers);
    EXPECT_EQ(field->text(), "22");
    EXPECT_EQ(beeps, 2);
}

TEST_F(SpinEditTest, TextsThatDoNotConvertReadZero)
{
    // The filter judges single characters, so these can all be typed without a beep. The comma
    // passes as the Polish decimal separator, yet "1,5" is no integer and reads 0.
    const char* texts[] = {"-", "+", "1,5", "-,"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Emptied and filled by keys, not by setText, so that each text really passes the key
        // filter.
        press({ctrl(Qt::Key_A, 'a'), kBackspace});
        type(text);
        EXPECT_EQ(field->text(), text);
        EXPECT_EQ(field->Value(), 0);
    }
    EXPECT_EQ(beeps, 0);
}

struct PasteCase {
    const char* clipboard;
    const char* before;
    QString field;     // five-character limit
    QString unlimited; // no limit
};

// Pasting brings in "x y", whose letters would be refused if typed. The length limit still holds:
// after "12" there is room for three characters, so "1234567" adds "123", and a full "99999" takes
// nothing.
TEST_F(SpinEditTest, PasteIsNotFilteredButCutToTheLimit)
{
    const PasteCase cases[] = {
        {"1234567", "", "12345", "1234567"},
        {"1234567", "12", "12123", "121234567"},
        {"x y", "", "x y", "x y"},
        {"12345", "99999", "99999", "9999912345"},
    };
    for (const PasteCase& c : cases) {
        SCOPED_TRACE(c.clipboard);
        for (TSpinEdit* f : {field, unlimited}) {
            // Moving here makes the field left behind apply its limit, so the starting text is set
            // only afterwards.
            focus(f);
            f->setText(c.before);
            f->lineEdit()->end(false);
            QApplication::clipboard()->setText(c.clipboard);
            press(ctrl(Qt::Key_V, 'v'));
            EXPECT_EQ(f->text(), f == field ? c.field : c.unlimited);
        }
    }
    EXPECT_EQ(beeps, 0);
}

// A starting text, the direction of one step and the text it must give. A step is 10 and the
// result is held within 0 to 65535: 65530 goes up to 65540 and is cut back, 99999 goes down to
// 99989 and is cut too. "$10" is hexadecimal 16 and steps down to 6, and "abc" counts as 0.
struct StepCase {
    const char* before;
    bool up;
    const char* after;
};

// Each step reads the text as it is and limits the result.
const StepCase kStepCases[] = {
    {"0", true, "10"},        {"0", false, "0"},         {"5", false, "0"},
    {"65535", true, "65535"}, {"65530", true, "65535"},  {"65535", false, "65525"},
    {"99999", true, "65535"}, {"99999", false, "65535"}, {"", true, "10"},
    {"abc", true, "10"},      {"-", true, "10"},         {"-20", true, "0"},
    {"+7", true, "17"},       {"$10", false, "6"},       {"2147483647", true, "65535"},
};

// Uses the field without a length limit, since five characters would cut "2147483647". Adding 10
// to that number leaves the int32_t range, yet the step has to end at 65535.
TEST_F(SpinEditTest, StepsByKeys)
{
    for (const StepCase& c : kStepCases) {
        SCOPED_TRACE(std::string(c.before) + (c.up ? " up" : " down"));
        // setText is not subject to the key filter, which is how "abc" gets into the field.
        unlimited->setText(c.before);
        focus(unlimited);
        press(c.up ? kUp : kDown);
        EXPECT_EQ(unlimited->text(), c.after);
    }
    EXPECT_EQ(beeps, 0);
}

// The same table as for the keys, so both ways of stepping have to give the same results.
TEST_F(SpinEditTest, StepsByArrowButtons)
{
    for (const StepCase& c : kStepCases) {
        SCOPED_TRACE(std::string(c.before) + (c.up ? " up" : " down"));
        unlimited->setText(c.before);
        focus(unlimited);
        QTest::mouseClick(c.up ? unlimited->upButton() : unlimited->downButton(), Qt::LeftButton);
        EXPECT_EQ(unlimited->text(), c.after);
        EXPECT_EQ(exits, 0); // the arrows do not take the focus
        EXPECT_EQ(QApplication::focusWidget(), unlimited->lineEdit());
    }
}

TEST_F(SpinEditTest, ValueSetFromTheProgramIsLimited)
{
    // The values are 64 bits wide and have to be limited before they are narrowed. The largest one
    // cut to 32 bits would be -1 and end up as "0" instead of "65535".
    const std::pair<int64_t, const char*> cases[] = {
        {-1, "0"},
        {0, "0"},
        {42, "42"},
        {65535, "65535"},
        {65536, "65535"},
        {std::numeric_limits<int64_t>::min(), "0"},
        {std::numeric_limits<int64_t>::max(), "65535"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(value);
        field->setValue(value);
        EXPECT_EQ(field->text(), text);
    }
}

TEST_F(SpinEditTest, ChangedOnEveryTextChangeOnly)
{
    type("1");
    // The text is "1" already, so this call must leave no entry in the log.
    field->setValue(1); // same text
    field->setValue(5);
    // The step from 5 to 15 is reported as one change, with no text in between.
    press(kUp);
    EXPECT_EQ(events, (std::vector<std::string>{"field changed to 1", "field changed to 5", "field changed to 15"}));
}

struct LeaveCase {
    const char* text;
    int32_t reading; // what the exit handlers see: not yet limited
    const char* after;
};

// The exit handlers see the number as it was typed, and only then is it limited: "$10000" is
// reported as 65536 and becomes "65535". A text in range is not rewritten, so "007" keeps its
// zeros. "99999999999" does not fit an int32_t, so it does not convert and stays.
TEST_F(SpinEditTest, LeavingEmitsExitedThenLimits)
{
    const LeaveCase cases[] = {
        {"70000", 70000, "65535"},
        {"-5", -5, "0"},
        {"$10000", 65536, "65535"},
        {"2147483647", 2147483647, "65535"},
        // in range: the text stays as typed
        {"65535", 65535, "65535"},
        {"+7", 7, "+7"},
        {"007", 7, "007"},
        // does not convert: stays, reads 0
        {"", 0, ""},
        {"-", 0, "-"},
        {"1,5", 0, "1,5"},
        {"99999999999", 0, "99999999999"},
    };
    for (const LeaveCase& c : cases) {
        SCOPED_TRACE(c.text);
        unlimited->setText(c.text);
        focus(unlimited);
        press({Qt::Key_Tab, QStringLiteral("\t")});
        EXPECT_EQ(QApplication::focusWidget(), other);
        EXPECT_EQ(exits, 1);
        // front() on an empty vector is undefined, so the test has to stop here if nothing was
        // logged.
        ASSERT_FALSE(events.empty());
        // The exit has to be the first entry; a change made by the limit may only follow it.
        EXPECT_EQ(events.front(), "unlimited exited reading " + std::to_string(c.reading));
        EXPECT_EQ(unlimited->text(), c.after);
    }
}

TEST_F(SpinEditTest, LeavingByMouseAndBySwitchingFields)
{
    field->setText("99999");
    focus(field);
    QTest::mouseClick(other, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), other);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(field->text(), "65535");

    // Pressing the other field's arrow leaves this one first: its rules run
    // before the other field steps.
    field->setText("70000");
    focus(field);
    // One click causes three events in a fixed order. The first field reports 70000 and is limited
    // to 65535, and only then does the empty second field step to 10.
    QTest::mouseClick(unlimited->upButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), unlimited->lineEdit());
    EXPECT_EQ(events, (std::vector<std::string>{"field exited reading 70000", "field changed to 65535",
                                                "unlimited changed to 10"}));
}

TEST_F(SpinEditTest, AnotherWindowTakingTheFocusIsNotLeaving)
{
    field->setText("70000");
    focus(field);
    // A window of its own, without a parent, so activating it takes the focus away from the whole
    // first window.
    QWidget second;
    second.show();
    second.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    // Shows that the text box really lost the focus, without which the missing exit below would
    // prove nothing.
    EXPECT_FALSE(field->lineEdit()->hasFocus());
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(field->text(), "70000");

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Qt gives the focus back to the widget that had it in this window, and that return must not
    // count as leaving either.
    ASSERT_EQ(QApplication::focusWidget(), field->lineEdit());
    EXPECT_EQ(exits, 0);
    // Moving on within the window is what counts as leaving: the exit comes once, and the 70000
    // kept until now is limited.
    press({Qt::Key_Tab, QStringLiteral("\t")});
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(field->text(), "65535");
}

} // namespace
