// What a screen reader hears of the main window, through Qt's accessibility
// interface: a name and a role for every control, values where they change,
// and the position labels, which change up to 120 times a second, announced
// at most four times a second.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QToolButton>

#include "platform/SpinEdit.h"
#include "platform/TabbedNotebook.h"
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
        {form.TabbedNotebook1->tabBar(), {"Kalibracja", R::PageTabList}}, // named by the page shown
        {form.TabbedNotebook1->page(0), {"Kalibracja", R::PropertyPage}},
        {form.TabbedNotebook1->page(1), {"Tryb", R::PropertyPage}},
        {form.TabbedNotebook1->page(2), {"Opcje", R::PropertyPage}},
        {form.TabbedNotebook1->page(3), {"Pomoc", R::PropertyPage}},
        {form.TabbedNotebook1->page(4), {"O Programie", R::PropertyPage}},
        // Calibration
        {form.Button_TL, {"Ustaw GL", R::Button}},
        {form.Button_BR, {"Ustaw DP", R::Button}},
        {form.Spin_TLX->lineEdit(), {"Górny - lewy róg, X", R::EditableText}},
        {form.Spin_TLY->lineEdit(), {"Górny - lewy róg, Y", R::EditableText}},
        {form.Spin_BRX->lineEdit(), {"Dolny - prawy róg, X", R::EditableText}},
        {form.Spin_BRY->lineEdit(), {"Dolny - prawy róg, Y", R::EditableText}},
        {form.Spin_TLX->upButton(), {"W górę", R::Button}},
        {form.Spin_TLX->downButton(), {"W dół", R::Button}},
        {form.XLabel, {"X", R::StaticText}},
        {form.YLabel, {"Y", R::StaticText}},
        {form.RB_Left, {"Lewe oko", R::CheckBox}},
        {form.RB_Right, {"Prawe oko", R::CheckBox}},
        // Mode
        {form.RB_Mode1, {"Tryb I (Pozycja)", R::RadioButton}},
        {form.RB_Mode2, {"Tryb II (Kierunek)", R::RadioButton}},
        {form.GroupBox1, {"Ustawienia Trybu I", R::Grouping}},
        {form.TB_Smooth, {"Wygładzanie:", R::Slider}},
        {form.GroupBox2, {"Ustawienia Trybu II", R::Grouping}},
        {form.Spin_MX->lineEdit(), {"Środek, X", R::EditableText}},
        {form.Spin_MY->lineEdit(), {"Środek, Y", R::EditableText}},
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

    EXPECT_EQ(value(form.XLabel), QVariant()) << "(N/A) is no number";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form.XLabel)->text(QAccessible::Value), "(N/A)");
    startAndComplete();
    peer.send({0x10, 26, 0x20, 25, 0x30, 25, 0x40, 25});
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 1; }, 5000));
    EXPECT_EQ(value(form.XLabel), QVariant(32443));
    EXPECT_EQ(value(form.YLabel), QVariant(33092));
    EXPECT_EQ(spoken(form.XLabel).name, "X") << "the name stays the axis";

    form.CB_Ports->setCurrentIndex(0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form.CB_Ports)->text(QAccessible::Value), "COM1");
}

// The announcements a screen reader would be sent, for one object.
std::vector<std::pair<QAccessible::Event, QVariant>> events;
QObject* watched = nullptr;

void recordEvent(QAccessibleEvent* event)
{
    if (event->object() != watched)
        return;
    QVariant value;
    if (event->type() == QAccessible::ValueChanged)
        value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    events.emplace_back(event->type(), value);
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 2; }, 5000));
    EXPECT_EQ(events.size(), 2u);
    for (const auto& [type, value] : events)
        EXPECT_EQ(type, QAccessible::ValueChanged);
    EXPECT_EQ(events.front().second, QVariant(100));
    EXPECT_EQ(events.back().second, QVariant(12000));
    TPositionLabel::announceTo = &QAccessible::updateAccessibility;
}

} // namespace
