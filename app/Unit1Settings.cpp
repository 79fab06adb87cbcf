// The main window's settings: the port choice, the mode switch, the corner
// rules, and the file's apply, save and revert, all walking the one table.
#include "app/Unit1.h"

#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSlider>

#include "app/SettingsFile.h"
#include "app/SettingsRecord.h"
#include "platform/Dialogs.h"
#include "platform/IntegerText.h"
#include "platform/SpinEdit.h"
#include "platform/TComPort.h"

void TForm1::CB_PortsChange()
{
    const int index = CB_Ports->currentIndex();
    const std::string portName = index >= 0 ? CB_Ports->itemText(index).toStdString() : std::string();
    ComPort1->setPort(portName);
}

void TForm1::RB_Mode1Click()
{
    pointer_ = PointerState{};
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

void TForm1::applyPortLine(const std::string& line)
{
    // COM1..COM4 select the entry at that position, whatever its text.
    for (int n = 1; n <= 4; ++n) {
        if (line == "COM" + std::to_string(n)) {
            CB_Ports->setCurrentIndex(CB_Ports->count() >= n ? n - 1 : -1);
            break;
        }
    }
    CB_PortsChange();
}

void TForm1::applySettingsLines()
{
    SettingsControls& controls = *this;
    for (const Setting& s : settingsTable) {
        const std::string& text = settingsLineAt(settingsLines_, s.line);
        switch (s.kind) {
        case SettingKind::Port:
            applyPortLine(text);
            break;
        case SettingKind::Mode:
            if (text == "MODE1")
                RB_Mode1->setChecked(true);
            else if (text == "MODE2")
                RB_Mode2->setChecked(true);
            break;
        case SettingKind::NumberField:
            (controls.*s.numberField)->setValue(StrToInt(text));
            break;
        case SettingKind::Slider:
            (controls.*s.slider)->setValue(limitTo(StrToInt(text), s.min, s.max));
            break;
        }
    }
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
