// The main window's settings: the port choice, the mode switch, the corner
// rules, and the file's apply, save and revert, all walking the one table.
#include "app/Unit1.h"

#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSlider>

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
    const int index = CB_Ports->currentIndex();
    const std::string portName = index >= 0 ? CB_Ports->itemText(index).toStdString() : std::string();
    session_->choosePort(portName);
}

void TForm1::RB_Mode1Click()
{
    session_->positionModeChosen();
    GroupBox1->show();
    GroupBox2->hide();
}

void TForm1::RB_Mode2Click()
{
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

void TForm1::Button_TLClick()
{
    capture(Spin_TLX, Spin_TLY);
}

void TForm1::Button_BRClick()
{
    capture(Spin_BRX, Spin_BRY);
}

void TForm1::Button_MiddleClick()
{
    capture(Spin_MX, Spin_MY);
}

void TForm1::applySettingsLines()
{
    SettingsControls& controls = *this;
    const Setting& port = settingNamed("CB_Ports");
    QComboBox* const portBox = controls.*port.portBox;
    std::vector<std::string> portList;
    for (int i = 0; i < portBox->count(); ++i)
        portList.push_back(portBox->itemText(i).toStdString());
    const SettingsToApply apply = settingsToApply(settingsLines_, portList);

    // In file order, each as the user's own change, so that the port and the
    // mode switch run their actions before the numbers follow.
    if (apply.portIndex)
        portBox->setCurrentIndex(*apply.portIndex);
    CB_PortsChange();
    if (apply.mode)
        (controls.*settingNamed("RB_Mode1").modeButtons[static_cast<size_t>(*apply.mode - 1)])->setChecked(true);
    for (size_t i = 0; i < apply.numbers.size(); ++i) {
        const Setting& s = settingsTable[firstNumberSetting + i];
        if (s.kind == SettingKind::NumberField)
            (controls.*s.numberField)->setValue(apply.numbers[i]);
        else
            (controls.*s.slider)->setValue(apply.numbers[i]);
    }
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
