// The settings record kept by the controls: each change of a control reaches
// its member of the record at once, before any handler connected later hears
// of the change.
#include "app/SettingsBinding.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <sstream>
#include <string>

#include "platform/widgets/SpinEdit.h"

namespace {

// Every member, named here and not through the table, so that a member the
// table points at wrongly shows.
std::string describe(const SettingsRecord& r)
{
    // The binding tests compare records through this text alone, so a new member has to be added
    // here too or a wrong value in it passes unseen.
    const PointerSettings& p = r.pointer;
    std::ostringstream o;
    o << "port=" << r.port << " mode=" << (p.mode == PointerMode::Position ? "position" : "direction")
      << " topLeft=" << p.topLeftX << "," << p.topLeftY << " bottomRight=" << p.bottomRightX << "," << p.bottomRightY
      << " centre=" << p.centreX << "," << p.centreY << " idleZone=" << p.idleZone << " speed=" << p.speed
      << " smoothing=" << p.smoothing << " loopDelay=" << r.loopDelay << " eyeDelay=" << r.eyeDelay;
    return o.str();
}

// The thirteen controls as the window makes them: ranges and designed
// values from the table, the port list COM1..COM3 with COM1 chosen, the first
// mode checked.
struct Controls : SettingsControls {
    // Owns every control made below and deletes them when it is destroyed, so the pointers in the
    // base are not freed one by one.
    QWidget parent;
    Controls()
    {
        CB_Ports = new QComboBox(&parent);
        // Adding entries to an empty combo box selects the first one, which is how COM1 becomes
        // the chosen port.
        CB_Ports->addItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")});
        RB_Mode1 = new QRadioButton(&parent);
        RB_Mode2 = new QRadioButton(&parent);
        // Radio buttons with the same parent exclude each other, so checking one later unchecks
        // the other without further code.
        RB_Mode1->setChecked(true);
        SettingsControls& c = *this;
        for (const Setting& s : settingsTable) {
            if (s.kind == SettingKind::NumberField) {
                auto* f = new TSpinEdit(&parent);
                f->setMinValue(s.min);
                f->setMaxValue(s.max);
                f->setValue(s.initial);
                // The table holds pointers to members of SettingsControls, so this fills the right
                // control pointer without naming it. The limits are set before the value because
                // setValue limits what it is given.
                c.*s.numberField = f;
            } else if (s.kind == SettingKind::Slider) {
                auto* f = new QSlider(&parent);
                // The range has to come first: a new QSlider runs from 0 to 99 and would cut an
                // initial value such as 2500 down to 99.
                f->setRange(s.min, s.max);
                f->setValue(s.initial);
                c.*s.slider = f;
            }
        }
    }
};

struct BindCase {
    const char* what;
    std::function<void(SettingsControls&)> change;
    std::function<void(SettingsRecord&)> expect; // the designed record, changed so
};

// Setting the text stands for typing and is kept as it reads, so 70000 reaches the record;
// setValue goes through the limits, so -5 arrives as 0 and a speed of 100 as 22.
const BindCase kBindCases[] = {
    {"a number typed", [](SettingsControls& c) { c.Spin_TLX->setText(QStringLiteral("123")); },
     [](SettingsRecord& r) { r.pointer.topLeftX = 123; }},
    {"a text that does not convert reads 0", [](SettingsControls& c) { c.Spin_BRX->setText(QStringLiteral("12a")); },
     [](SettingsRecord& r) { r.pointer.bottomRightX = 0; }},
    {"an empty field reads 0", [](SettingsControls& c) { c.Spin_MY->setText(QString()); },
     [](SettingsRecord& r) { r.pointer.centreY = 0; }},
    {"a reading past the range is kept unlimited",
     [](SettingsControls& c) { c.Spin_BRY->setText(QStringLiteral("70000")); },
     [](SettingsRecord& r) { r.pointer.bottomRightY = 70000; }},
    {"a value from the program is limited", [](SettingsControls& c) { c.Spin_MX->setValue(-5); },
     [](SettingsRecord& r) { r.pointer.centreX = 0; }},
    {"typed into the field's text box",
     [](SettingsControls& c) { c.Spin_TLY->lineEdit()->setText(QStringLiteral("77")); },
     [](SettingsRecord& r) { r.pointer.topLeftY = 77; }},
    {"idle zone", [](SettingsControls& c) { c.TB_Idle->setValue(4000); },
     [](SettingsRecord& r) { r.pointer.idleZone = 4000; }},
    {"speed, limited by the slider", [](SettingsControls& c) { c.TB_Speed->setValue(100); },
     [](SettingsRecord& r) { r.pointer.speed = 22; }},
    {"smoothing", [](SettingsControls& c) { c.TB_Smooth->setValue(-40); },
     [](SettingsRecord& r) { r.pointer.smoothing = -40; }},
    {"loop delay", [](SettingsControls& c) { c.TB_LoopDelay->setValue(51); },
     [](SettingsRecord& r) { r.loopDelay = 51; }},
    {"eye delay", [](SettingsControls& c) { c.TB_EyeDelay->setValue(1); }, [](SettingsRecord& r) { r.eyeDelay = 1; }},
    {"another port chosen", [](SettingsControls& c) { c.CB_Ports->setCurrentIndex(2); },
     [](SettingsRecord& r) { r.port = "COM3"; }},
    {"no port chosen", [](SettingsControls& c) { c.CB_Ports->setCurrentIndex(-1); },
     [](SettingsRecord& r) { r.port = ""; }},
    {"the list emptied", [](SettingsControls& c) { c.CB_Ports->clear(); }, [](SettingsRecord& r) { r.port = ""; }},
    {"the chosen entry's text changed in place",
     [](SettingsControls& c) { c.CB_Ports->setItemText(0, QStringLiteral("COM9")); },
     [](SettingsRecord& r) { r.port = "COM9"; }},
    {"the second mode", [](SettingsControls& c) { c.RB_Mode2->setChecked(true); },
     [](SettingsRecord& r) { r.pointer.mode = PointerMode::Direction; }},
    {"the second mode and back",
     [](SettingsControls& c) {
         // The record has to follow the switch in both directions, so the end state is the
         // designed record and the expectation changes nothing.
         c.RB_Mode2->setChecked(true);
         c.RB_Mode1->setChecked(true);
     },
     [](SettingsRecord& r) { (void)r; }},
};

TEST(SettingsBinding, EachChangeReachesItsMemberBeforeLaterHandlers)
{
    for (const BindCase& k : kBindCases) {
        SCOPED_TRACE(k.what);
        // Fresh objects for each case keep one change from leaking into the next. They are
        // destroyed in reverse order, so the context goes before the record and the controls, and
        // takes the handlers connected through it along.
        Controls controls;
        SettingsRecord record;
        QObject context;
        bindSettings(controls, record, &context);
        // A default record already holds the designed values except for the port, which is set to
        // the entry the combo box starts with.
        SettingsRecord designed;
        designed.port = "COM1";
        ASSERT_EQ(describe(record), describe(designed)) << "bound to the controls as they are";

        // A handler connected after the binding, as the window's are, sees
        // the record as the control shows it at every change.
        std::string seen = "no change heard";
        // Qt calls directly connected slots in the order of their connection, so this one runs
        // after the binding's. Each signal overwrites the text, so the last one counts.
        const auto later = [&] { seen = describe(record); };
        QObject::connect(controls.CB_Ports, &QComboBox::currentIndexChanged, &context, later);
        // Renaming the current entry leaves the index alone, so only the text signal can report
        // that change.
        QObject::connect(controls.CB_Ports, &QComboBox::currentTextChanged, &context, later);
        for (QRadioButton* r : {controls.RB_Mode1, controls.RB_Mode2})
            QObject::connect(r, &QRadioButton::toggled, &context, later);
        for (const Setting& s : settingsTable) {
            if (s.kind == SettingKind::NumberField)
                QObject::connect(controls.*s.numberField, &TSpinEdit::changed, &context, later);
            else if (s.kind == SettingKind::Slider)
                QObject::connect(controls.*s.slider, &QSlider::valueChanged, &context, later);
        }

        k.change(controls);
        SettingsRecord expected = designed;
        k.expect(expected);
        EXPECT_EQ(describe(record), describe(expected));
        // If the control sent no signal at all, the initial text is still there and this fails
        // too.
        EXPECT_EQ(seen, describe(expected));
    }
}

// readSettings takes every control as it is, without a change heard.
TEST(SettingsBinding, ReadTakesEveryControl)
{
    Controls controls;
    controls.CB_Ports->setCurrentIndex(1);
    controls.RB_Mode2->setChecked(true);
    // One counter runs through the whole table, so every control holds a different value and a
    // mix-up shows. The six number fields take 1001 to 1006; then the idle zone gets 1 + 7 = 8,
    // the speed 2 + 8 = 10 and the smoothing -2000 + 9 = -1991.
    int32_t n = 1;
    SettingsControls& c = controls;
    for (const Setting& s : settingsTable) {
        if (s.kind == SettingKind::NumberField)
            (c.*s.numberField)->setText(QString::number(1000 + n++));
        else if (s.kind == SettingKind::Slider)
            (c.*s.slider)->setValue(s.min + n++);
    }
    SettingsRecord record;
    // Nothing was bound here, so the record can only have got these values from this call.
    readSettings(controls, record);
    EXPECT_EQ(describe(record),
              "port=COM2 mode=direction topLeft=1001,1002 bottomRight=1003,1004 "
              "centre=1005,1006 idleZone=8 speed=10 smoothing=-1991 loopDelay=11 eyeDelay=12");
}

} // namespace
