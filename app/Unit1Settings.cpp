// The main window's settings: the port choice, the mode switch, the corner
// rules, and the file's apply, save and revert, all walking the one table.
#include "app/Unit1.h"

#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSlider>

#include <algorithm>
#include <stdexcept>

#include "app/PositionLabel.h"
#include "app/SettingsFile.h"
#include "app/SettingsRecord.h"
#include "driver/DriverSession.h"
#include "platform/serial/TComPort.h"
#include "platform/text/IntegerText.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/SpinEdit.h"

void TForm1::CB_PortsChange()
{
    const int index = windowMade() ? CB_Ports->currentIndex() : shown_.portIndex;
    const std::vector<std::string> names = portNames();
    session_->choosePort(index >= 0 ? names[static_cast<size_t>(index)] : std::string());
}

std::vector<std::string> TForm1::portNames() const
{
    std::vector<std::string> names;
    if (windowMade()) {
        for (int i = 0; i < CB_Ports->count(); ++i)
            names.push_back(CB_Ports->itemText(i).toStdString());
    } else {
        for (const auto& entry : shown_.ports)
            names.push_back(entry.first);
    }
    return names;
}

// Until the controls are made, a change of the chosen entry does what the
// box's change does: the record takes the entry's name, then the handler runs.
void TForm1::choosePortEntry(int index)
{
    if (windowMade()) {
        CB_Ports->setCurrentIndex(index);
        return;
    }
    if (index < 0 || static_cast<size_t>(index) >= shown_.ports.size())
        index = -1;
    if (index == shown_.portIndex)
        return;
    shown_.portIndex = index;
    session_->settings().port = index >= 0 ? shown_.ports[static_cast<size_t>(index)].first : std::string();
    session_->settingsChanged();
    runCommand([this] { CB_PortsChange(); });
}

// The mode, 1 or 2, as its button's selection: the position mode's handler
// runs when it becomes the chosen one.
void TForm1::chooseMode(int mode)
{
    const Setting& s = settingNamed("RB_Mode1");
    if (windowMade()) {
        (this->*s.modeButtons[static_cast<size_t>(mode - 1)])->setChecked(true);
        return;
    }
    const PointerMode chosen = s.modes[static_cast<size_t>(mode - 1)];
    PointerMode& held = session_->settings().pointer.*s.modeMember;
    if (held == chosen)
        return;
    held = chosen;
    session_->settingsChanged();
    if (mode == 1)
        RB_Mode1Click();
}

// A number set from the program is limited to its range, by its control or,
// until that is made, here.
void TForm1::setNumber(const Setting& s, int32_t value)
{
    if (!windowMade()) {
        recordNumber(session_->settings(), s) = std::clamp(value, s.min, s.max);
        session_->settingsChanged();
    } else if (s.kind == SettingKind::NumberField)
        (this->*s.numberField)->setValue(value);
    else
        (this->*s.slider)->setValue(value);
}

void TForm1::RB_Mode1Click()
{
    session_->positionModeChosen();
    if (!windowMade())
        return;
    GroupBox1->show();
    GroupBox2->hide();
}

void TForm1::RB_Mode2Click()
{
    if (!windowMade())
        return; // the group boxes follow the mode when they are made
    GroupBox1->hide();
    GroupBox2->show();
}

namespace {

// The table's entry of a number field.
const Setting& settingOf(const SettingsControls& controls, const TSpinEdit* field)
{
    for (const Setting& s : settingsTable) {
        if (s.numberField && controls.*s.numberField == field)
            return s;
    }
    throw std::logic_error("a number field the settings table lacks");
}

} // namespace

// One axis's corner rule: the bottom-right value must be greater than the
// top-left one, or both go back to the whole range and the user is told.
void TForm1::cornerRule(TSpinEdit* topLeft, TSpinEdit* bottomRight, const char* message)
{
    if (!windowMade())
        return; // the fields are left only once they are made
    if (!cornerRuleViolated(topLeft->Value(), bottomRight->Value()))
        return;
    topLeft->setValue(settingOf(*this, topLeft).min);
    bottomRight->setValue(settingOf(*this, bottomRight).max);
    dialogs_.ShowMessage(message);
}

void TForm1::Spin_XCornerExit()
{
    cornerRule(Spin_TLX, Spin_BRX, cornerMessageX);
}

void TForm1::Spin_YCornerExit()
{
    cornerRule(Spin_TLY, Spin_BRY, cornerMessageY);
}

// The head position as the labels show it, before the calibration window, into
// a pair of number fields: X first, so a label that does not convert at X
// changes neither. Values are limited like any set from the program; the
// corner rules are not applied.
void TForm1::capture(TSpinEdit* x, TSpinEdit* y)
{
    x->setValue(StrToInt(XLabel->text().toStdString()));
    y->setValue(StrToInt(YLabel->text().toStdString()));
}

// A capture reads the labels and sets the fields: they are made first.
void TForm1::Button_TLClick()
{
    makeWindow();
    capture(Spin_TLX, Spin_TLY);
}

void TForm1::Button_BRClick()
{
    makeWindow();
    capture(Spin_BRX, Spin_BRY);
}

void TForm1::Button_MiddleClick()
{
    makeWindow();
    capture(Spin_MX, Spin_MY);
}

void TForm1::applySettingsLines()
{
    const SettingsToApply apply = settingsToApply(settingsLines_, portNames());

    // In file order, each as the user's own change, so that the port and the
    // mode switch run their actions before the numbers follow.
    if (apply.portIndex)
        choosePortEntry(*apply.portIndex);
    CB_PortsChange();
    if (apply.mode)
        chooseMode(*apply.mode);
    for (size_t i = 0; i < apply.numbers.size(); ++i)
        setNumber(settingsTable[firstNumberSetting + i], apply.numbers[i]);
    if (apply.unconvertible)
        throw EConvertError(*apply.unconvertible);
}

// The record holds what the controls show (SettingsBinding), number fields as
// they read, unlimited.
void TForm1::Button_SaveClick()
{
    std::vector<std::string> lines = settingsLinesForSave(settingsLines_, settingsValuesOf(session_->settings()));
    saveSettingsFile(settingsPath, lines);
    settingsLines_ = std::move(lines);
}

void TForm1::Button_DefaultClick()
{
    settingsLines_ = loadSettingsFile(settingsPath);
    if (running() && settingsLineAt(settingsLines_, settingNamed("CB_Ports").line) != ComPort1->Port())
        runCommand([this] { Button_StopClick(); });
    applySettingsLines();
}
