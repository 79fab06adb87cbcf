// The main window's settings: the port choice, the mode switch, the corner
// rules, and the file's apply, save and revert, all walking the one table.
#include "app/Unit1.h"

#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSlider>

#include "app/PositionLabel.h"
#include "app/SettingsFile.h"
#include "app/SettingsRecord.h"
#include "driver/DriverSession.h"
#include "platform/widgets/Dialogs.h"
#include "platform/text/IntegerText.h"
#include "platform/widgets/SpinEdit.h"
#include "platform/serial/TComPort.h"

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

// One axis's corner rule: the bottom-right value must be greater than the
// top-left one, or both go back to the whole range and the user is told.
void TForm1::cornerRule(TSpinEdit* topLeft, TSpinEdit* bottomRight, const char* message)
{
    if (!cornerRuleViolated(topLeft->Value(), bottomRight->Value()))
        return;
    topLeft->setValue(0);
    bottomRight->setValue(65535);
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
    std::vector<std::string> portList;
    for (int i = 0; i < CB_Ports->count(); ++i)
        portList.push_back(CB_Ports->itemText(i).toStdString());
    const SettingsToApply apply = settingsToApply(settingsLines_, portList);

    // In file order, each as the user's own change, so that the port and the
    // mode switch run their actions before the numbers follow.
    if (apply.portIndex)
        CB_Ports->setCurrentIndex(*apply.portIndex);
    CB_PortsChange();
    if (apply.mode == 1)
        RB_Mode1->setChecked(true);
    else if (apply.mode == 2)
        RB_Mode2->setChecked(true);
    SettingsControls& controls = *this;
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

void TForm1::Button_SaveClick()
{
    SettingsControls& controls = *this;
    SettingsValues values;
    const int index = CB_Ports->currentIndex();
    values.portLine = index >= 0 ? CB_Ports->itemText(index).toStdString() : std::string();
    values.modeLine = RB_Mode1->isChecked() ? "MODE1" : "MODE2";
    for (size_t i = 0; i < settingsNumberCount; ++i) {
        const Setting& s = settingsTable[firstNumberSetting + i];
        values.numbers[i] = s.kind == SettingKind::NumberField ? (controls.*s.numberField)->Value()
                                                               : (controls.*s.slider)->value();
    }
    std::vector<std::string> lines = settingsLinesForSave(settingsLines_, values);
    saveSettingsFile(settingsPath, lines);
    settingsLines_ = std::move(lines);
}

void TForm1::Button_DefaultClick()
{
    settingsLines_ = loadSettingsFile(settingsPath);
    if (running() && settingsLineAt(settingsLines_, 1) != ComPort1->Port())
        runCommand([this] { Button_StopClick(); });
    applySettingsLines();
}
