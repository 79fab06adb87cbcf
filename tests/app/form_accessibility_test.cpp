// What a screen reader hears of the main window, through Qt's accessibility
// interface: a name and a role for every control, values where they change,
// and the position labels, which change up to 120 times a second, announced
// at most four times a second.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QToolButton>

#include <functional>
#include <set>

#include "platform/widgets/SpinEdit.h"
#include "platform/widgets/TabbedNotebook.h"
#include "tests/app/FormFixture.h"

namespace {

using FormAccessibility = FormFixture;

struct Spoken {
    QString name;
    QAccessible::Role role;
    bool operator==(const Spoken&) const = default;
};

void PrintTo(const Spoken& s, std::ostream* os)
{
    *os << '"' << s.name.toStdString() << "\" role 0x" << std::hex << s.role;
}

Spoken spoken(QAccessibleInterface* iface)
{
    return iface ? Spoken{iface->text(QAccessible::Name), iface->role()} : Spoken{"(no interface)", {}};
}

Spoken spoken(QObject* object)
{
    return spoken(QAccessible::queryAccessibleInterface(object));
}

TEST_F(FormAccessibility, EveryControlHasANameAndARole)
{
    using R = QAccessible::Role;
    QWidget* logo = form.TabbedNotebook1->page(4)->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel* l : form.TabbedNotebook1->page(4)->findChildren<QLabel*>())
        if (!l->pixmap().isNull())
            logo = l;
    struct Row {
        QObject* control;
        Spoken heard;
    };
    const std::vector<Row> table = {
        {&form, {"Nalvero driver (v. 1.3)", R::Window}},
        {form.TabbedNotebook1->tabBar(), {"Zakładki", R::PageTabList}}, // one name, whatever page is shown
        {form.TabbedNotebook1->page(0), {"Kalibracja", R::PropertyPage}},
        {form.TabbedNotebook1->page(1), {"Tryb", R::PropertyPage}},
        {form.TabbedNotebook1->page(2), {"Opcje", R::PropertyPage}},
        {form.TabbedNotebook1->page(3), {"Pomoc", R::PropertyPage}},
        {form.TabbedNotebook1->page(4), {"O Programie", R::PropertyPage}},
        // Calibration
        {form.Button_TL, {"Ustaw GL", R::Button}},
        {form.Button_BR, {"Ustaw DP", R::Button}},
        {form.Spin_TLX->lineEdit(), {"Górny - lewy róg, X", R::SpinBox}},
        {form.Spin_TLY->lineEdit(), {"Górny - lewy róg, Y", R::SpinBox}},
        {form.Spin_BRX->lineEdit(), {"Dolny - prawy róg, X", R::SpinBox}},
        {form.Spin_BRY->lineEdit(), {"Dolny - prawy róg, Y", R::SpinBox}},
        {form.Spin_TLX->upButton(), {"W górę", R::Button}},
        {form.Spin_TLX->downButton(), {"W dół", R::Button}},
        {form.XLabel, {"X: (N/A)", R::StaticText}},
        {form.YLabel, {"Y: (N/A)", R::StaticText}},
        {form.RB_Left, {"Lewe oko", R::CheckBox}},
        {form.RB_Right, {"Prawe oko", R::CheckBox}},
        // Mode
        {form.RB_Mode1, {"Tryb I (Pozycja)", R::RadioButton}},
        {form.RB_Mode2, {"Tryb II (Kierunek)", R::RadioButton}},
        {form.GroupBox1, {"Ustawienia Trybu I", R::Grouping}},
        {form.TB_Smooth, {"Wygładzanie:", R::Slider}},
        {form.GroupBox2, {"Ustawienia Trybu II", R::Grouping}},
        {form.Spin_MX->lineEdit(), {"Środek, X", R::SpinBox}},
        {form.Spin_MY->lineEdit(), {"Środek, Y", R::SpinBox}},
        {form.Spin_MY->upButton(), {"W górę", R::Button}},
        {form.Button_Middle, {"Ustaw ŚR", R::Button}},
        {form.TB_Idle, {"Ruch jałowy:", R::Slider}},
        {form.TB_Speed, {"Prędkość kursora:", R::Slider}},
        // Options
        {form.TB_LoopDelay, {"Częstotliwość:", R::Slider}},
        {form.TB_EyeDelay, {"Czas mrugania:", R::Slider}},
        {form.CB_Ports, {"Port szeregowy:", R::ComboBox}},
        {form.Button_Setup, {"Ustaw", R::Button}},
        // About
        {form.Label_FWVERSION, {"(N/A)", R::StaticText}},
        {logo, {"Logo programu Nalvero", R::Graphic}},
        {form.CB_Registry, {"Autostart", R::CheckBox}},
        // Beneath the pages
        {form.Button_Stop, {"Start", R::Button}},
        {form.Button_Default, {"Domyślne", R::Button}},
        {form.Button_Save, {"Zapisz", R::Button}},
        {form.Button_OK, {"OK", R::Button}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.heard.name.toStdString());
        EXPECT_EQ(spoken(row.control), row.heard);
    }

    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(form.TabbedNotebook1->tabBar());
    const std::vector<QString> captions = {"Kalibracja", "Tryb", "Opcje", "Pomoc", "O Programie"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(spoken(tabs->child(i)), (Spoken{captions[i], R::PageTab}));
}

TEST_F(FormAccessibility, SlidersAndLabelsTellTheirValueAndHints)
{
    const auto value = [](QObject* o) {
        QAccessibleValueInterface* v = QAccessible::queryAccessibleInterface(o)->valueInterface();
        return v ? v->currentValue() : QVariant(QStringLiteral("no value"));
    };
    const auto description = [](QObject* o) {
        return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Description);
    };
    EXPECT_EQ(value(form.TB_Smooth), QVariant(-1000));
    form.TB_Idle->setValue(700);
    EXPECT_EQ(value(form.TB_Idle), QVariant(700));
    EXPECT_EQ(description(form.TB_Speed), "Wolny ..... Szybki");
    EXPECT_EQ(description(form.CB_Registry), "Program włączany automatycznie podczas startu systemu.");

    form.CB_Ports->setCurrentIndex(0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form.CB_Ports)->text(QAccessible::Value), "COM1");
}

// A position label is text a screen reader reads, axis first; it holds no
// value (none to read as 0 while it shows "(N/A)"), no action and nothing to
// set.
TEST_F(FormAccessibility, PositionLabelsReadAsTextWithNoValueNoActionsAndNothingToSet)
{
    const auto heard = [](QObject* label) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
        QAccessibleTextInterface* text = iface->textInterface();
        return std::make_tuple(iface->text(QAccessible::Name),
                               text ? text->text(0, text->characterCount()) : QStringLiteral("no text"),
                               iface->valueInterface() == nullptr,
                               iface->actionInterface() ? iface->actionInterface()->actionNames() : QStringList{});
    };
    const auto row = [](const char* read) {
        return std::make_tuple(QString::fromUtf8(read), QString::fromUtf8(read), true, QStringList{});
    };
    EXPECT_EQ(heard(form.XLabel), row("X: (N/A)"));
    EXPECT_EQ(heard(form.YLabel), row("Y: (N/A)"));
    startAndComplete();
    peer.send({0x10, 26, 0x20, 25, 0x30, 25, 0x40, 25});
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 1; }, 5000));
    EXPECT_EQ(heard(form.XLabel), row("X: 32443"));
    EXPECT_EQ(heard(form.YLabel), row("Y: 33092"));
    EXPECT_EQ(form.XLabel->text(), "32443") << "the screen and the capture keep the bare number";
}

// Each number field's text box, which holds the focus for it, is a spin
// button with the field's name, reading, range and step; a value set by a
// screen reader is set as the arrows set one, within the range.
TEST_F(FormAccessibility, NumberFieldsAreSpinButtonsWithNameValueAndRange)
{
    struct Row {
        TSpinEdit* field;
        const char* name;
        int value, min, max;
    };
    const std::vector<Row> table = {
        {form.Spin_TLX, "Górny - lewy róg, X", 0, 0, 65535},
        {form.Spin_TLY, "Górny - lewy róg, Y", 0, 0, 65535},
        {form.Spin_BRX, "Dolny - prawy róg, X", 65535, 0, 65535},
        {form.Spin_BRY, "Dolny - prawy róg, Y", 65535, 0, 65535},
        {form.Spin_MX, "Środek, X", 32767, 0, 65535},
        {form.Spin_MY, "Środek, Y", 32767, 0, 65535},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(row.field->lineEdit());
        ASSERT_EQ(spoken(iface), (Spoken{row.name, QAccessible::SpinBox}));
        QAccessibleValueInterface* value = iface->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->currentValue(), QVariant(row.value));
        EXPECT_EQ(value->minimumValue(), QVariant(row.min));
        EXPECT_EQ(value->maximumValue(), QVariant(row.max));
        EXPECT_EQ(value->minimumStepSize(), QVariant(10));
        ASSERT_NE(iface->textInterface(), nullptr);
        EXPECT_EQ(iface->textInterface()->text(0, 10), QString::number(row.value));
        EXPECT_TRUE(iface->state().editable);
    }
    QAccessibleInterface* tlx = QAccessible::queryAccessibleInterface(form.Spin_TLX->lineEdit());
    tlx->valueInterface()->setCurrentValue(70000);
    EXPECT_EQ(form.Spin_TLX->text(), "65535");
    tlx->editableTextInterface()->replaceText(0, 5, QStringLiteral("-"));
    EXPECT_EQ(tlx->valueInterface()->currentValue(), QVariant()) << "a lone \"-\" reads as no number";
    EXPECT_EQ(tlx->text(QAccessible::Value), "-");
}

// Every object a screen reader can reach in the window, the children of
// each page included, is named in the window's language: each name is one
// of the window's own texts.
TEST_F(FormAccessibility, NoObjectOfTheWindowHasAnEnglishName)
{
    std::set<QString> heard;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* iface, int depth) {
        ASSERT_LT(depth, 12);
        heard.insert(iface->text(QAccessible::Name));
        for (int i = 0; i < iface->childCount(); ++i) {
            if (QAccessibleInterface* child = iface->child(i))
                walk(child, depth + 1);
        }
    };
    for (int page = 0; page < form.TabbedNotebook1->count(); ++page)
        walk(QAccessible::queryAccessibleInterface(form.TabbedNotebook1->page(page)), 0);
    walk(QAccessible::queryAccessibleInterface(&form), 0);
    // The tab bar's scroll buttons are hidden while all tabs fit; named anyway.
    for (QToolButton* b : form.TabbedNotebook1->tabBar()->findChildren<QToolButton*>())
        heard.insert(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name));

    const std::set<QString> english = {"Scroll Left", "Scroll Right", "Up", "Down", "Open", "Close", "Press"};
    // clang-format off
    const std::set<QString> polish = {
        "", "Nalvero driver (v. 1.3)", "Zakładki", "Kalibracja", "Tryb", "Opcje", "Pomoc", "O Programie",
        "Górny - lewy róg", "Dolny - prawy róg", "Górny - lewy róg, X", "Górny - lewy róg, Y", "Dolny - prawy róg, X",
        "Dolny - prawy róg, Y", "X:", "Y:", "X: (N/A)", "Y: (N/A)", "W górę", "W dół", "Ustaw GL", "Ustaw DP",
        "Obecna pozycja głowy:", "Lewe oko", "Prawe oko", "Tryb I (Pozycja)", "Tryb II (Kierunek)",
        "Ustawienia Trybu I", "Ustawienia Trybu II", "Wygładzanie:", "Środek:", "Środek, X", "Środek, Y", "Ustaw ŚR",
        "Ruch jałowy:", "Prędkość kursora:", "Częstotliwość:", "Czas mrugania:", "Port szeregowy:", "Ustaw",
        "NALVERO", "Wersja sterownika: 1.3", "wersja układu:", "(N/A)", "Logo programu Nalvero", "Autostart",
        "Start", "Domyślne", "Zapisz", "OK", "Przewiń zakładki w lewo", "Przewiń zakładki w prawo", "COM1"};
    // clang-format on
    for (const QString& name : heard) {
        EXPECT_TRUE(polish.count(name)) << "a name not of the window: " << name.toStdString();
        EXPECT_FALSE(english.count(name)) << name.toStdString();
    }
    EXPECT_TRUE(heard.count("Przewiń zakładki w lewo"));
}

// What the notebook tells a screen reader beyond what the tab bar tells
// (the newly selected tab, on every change; the tab bar, when it gets the
// focus), and whether the object told of says it is selected.
struct Told {
    QAccessible::Event type;
    QString name;
    bool selected;
    bool operator==(const Told&) const = default;
};

void PrintTo(const Told& t, std::ostream* os)
{
    *os << "{0x" << std::hex << t.type << " \"" << t.name.toStdString() << "\" selected " << t.selected << "}";
}

std::vector<Told> told;
QObject* tellingAbout = nullptr;

void recordTold(QAccessibleEvent* event)
{
    if (event->object() != tellingAbout)
        return;
    QAccessibleInterface* iface = event->accessibleInterface();
    told.push_back(
        {event->type(), iface ? iface->text(QAccessible::Name) : QString(), iface && iface->state().selected});
}

int countFocused(QAccessibleInterface* iface)
{
    int n = iface->state().focused ? 1 : 0;
    for (int i = 0; i < iface->childCount(); ++i) {
        if (QAccessibleInterface* child = iface->child(i))
            n += countFocused(child);
    }
    return n;
}

// The page shown is the selected tab; a page change tells of the tab newly
// selected and of the one no longer; the tab holds the focus only while the
// tab bar does, so one object of the window says it has the focus.
TEST_F(FormAccessibility, TheShownPageIsTheSelectedTabAndOneObjectHasTheFocus)
{
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTabBar* bar = form.TabbedNotebook1->tabBar();
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(bar);
    tellingAbout = bar;
    TTabbedNotebook::tellScreenReader = recordTold;
    using E = QAccessible::Event;

    struct Case {
        const char* name;
        std::function<void()> act;
        int page;
        std::vector<Told> told;
    };
    const std::vector<Case> cases = {
        {"Tab onto the tab bar",
         [&] {
             form.Button_Default->setFocus();
             QTest::keyClick(form.Button_Default, Qt::Key_Tab);
         },
         0,
         {{E::Focus, "Kalibracja", true}}},
        {"arrow right on the tab bar",
         [&] { QTest::keyClick(bar, Qt::Key_Right); },
         1,
         {{E::Selection, "Kalibracja", false}}},
        {"Alt+C", [&] { QTest::keyClick(bar, Qt::Key_C, Qt::AltModifier); }, 2, {{E::Selection, "Tryb", false}}},
        {"a click on the tab",
         [&] { QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(4).center()); },
         4,
         {{E::Selection, "Opcje", false}}},
        {"a screen reader's press",
         [&] { tabs->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); },
         0,
         {{E::Selection, "O Programie", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        c.act();
        // A marker: what was told meanwhile, queued or not, is in.
        bool marked = false;
        QTimer::singleShot(0, [&] { marked = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return marked; }, 5000));
        EXPECT_EQ(form.TabbedNotebook1->currentIndex(), c.page);
        EXPECT_EQ(told, c.told);
        const bool barFocused = bar->hasFocus();
        for (int i = 0; i < bar->count(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tabs->child(i)->state().selected, i == c.page);
            EXPECT_EQ(tabs->child(i)->state().focused, barFocused && i == c.page);
        }
        EXPECT_EQ(tabs->text(QAccessible::Name), "Zakładki");
        EXPECT_EQ(countFocused(QAccessible::queryAccessibleInterface(&form)), 1);
    }
    TTabbedNotebook::tellScreenReader = &QAccessible::updateAccessibility;
}

// The announcements a screen reader would be sent, for one object: each its
// kind and the text read afterwards.
std::vector<std::pair<QAccessible::Event, QString>> events;
QObject* watched = nullptr;

void recordEvent(QAccessibleEvent* event)
{
    if (event->object() != watched)
        return;
    QString text;
    if (event->type() == QAccessible::TextUpdated)
        text = static_cast<QAccessibleTextUpdateEvent*>(event)->textInserted();
    else
        text = event->accessibleInterface()->text(QAccessible::Name);
    events.emplace_back(event->type(), text);
}

using Announced = std::vector<std::pair<QAccessible::Event, QString>>;

Announced announced(std::initializer_list<const char*> texts)
{
    Announced out;
    for (const char* t : texts) {
        out.emplace_back(QAccessible::NameChanged, QString::fromUtf8(t));
        out.emplace_back(QAccessible::TextUpdated, QString::fromUtf8(t));
    }
    return out;
}

TEST_F(FormAccessibility, PositionLabelsShowEveryFrameButAnnounceAtMostFourTimesASecond)
{
    TPositionLabel::announceTo = recordEvent;
    watched = form.XLabel;
    events.clear();

    // A second's worth of frames, faster than any event is handled.
    for (int32_t x = 1; x <= 120; ++x) {
        form.XLabel->showPosition(x * 100);
        ASSERT_EQ(form.XLabel->text(), QString::number(x * 100)) << "the label shows every frame";
    }
    // The first value at once, then the last one once the interval is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 4; }, 5000));
    EXPECT_EQ(events, announced({"X: 100", "X: 12000"}));
    TPositionLabel::announceTo = &QAccessible::updateAccessibility;
}

// A head held still sends the same position frame after frame: it is told
// once, and the next news is the next change.
TEST_F(FormAccessibility, PositionLabelsAnnounceOnlyAValueThatChanged)
{
    TPositionLabel::announceTo = recordEvent;
    watched = form.XLabel;
    events.clear();
    form.XLabel->showPosition(500);
    // Frames of the same position over more than two intervals.
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            form.XLabel->showPosition(500);
            return still.elapsed() > 3 * TPositionLabel::announceIntervalMs;
        },
        5000));
    form.XLabel->showPosition(600); // the marker
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 4; }, 5000));
    EXPECT_EQ(events, announced({"X: 500", "X: 600"}));
    TPositionLabel::announceTo = &QAccessible::updateAccessibility;
}

} // namespace
