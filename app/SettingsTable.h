#pragma once
// The thirteen settings, one entry each: the file line that stores it, the
// control that edits it, the record's member that holds it for the driver,
// its kind, range and designed value, and for the mode its two file texts.
// The window is built from this table, the record is kept by it, and the
// file's load, apply and save walk it; nothing else lists the settings.
// Widget-free: the controls are named by member pointers to forward-declared
// classes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/SettingsRecord.h"

class QComboBox;
class QRadioButton;
class QSlider;
class TSpinEdit;

// The controls that hold the settings, named as in the window's design.
struct SettingsControls {
    QComboBox* CB_Ports = nullptr;
    QRadioButton* RB_Mode1 = nullptr;
    QRadioButton* RB_Mode2 = nullptr;
    TSpinEdit* Spin_TLX = nullptr;
    TSpinEdit* Spin_TLY = nullptr;
    TSpinEdit* Spin_BRX = nullptr;
    TSpinEdit* Spin_BRY = nullptr;
    TSpinEdit* Spin_MX = nullptr;
    TSpinEdit* Spin_MY = nullptr;
    QSlider* TB_Idle = nullptr;
    QSlider* TB_Speed = nullptr;
    QSlider* TB_Smooth = nullptr;
    QSlider* TB_LoopDelay = nullptr;
    QSlider* TB_EyeDelay = nullptr;
};

enum class SettingKind {
    Port,        // the selected entry of CB_Ports
    Mode,        // RB_Mode1 / RB_Mode2, "MODE1" / "MODE2" in the file
    NumberField, // a TSpinEdit: read by its text, set limited to min..max
    Slider,      // a QSlider: its position, always within min..max
};

struct Setting {
    const char* name; // the control that edits it
    int line;         // file line, from 1
    SettingKind kind;
    int32_t min = 0; // a value set from the program is limited to min..max
    int32_t max = 0;
    int32_t initial = 0; // the designed value; for the mode, the index into `modes`
    TSpinEdit* SettingsControls::*numberField = nullptr;
    QSlider* SettingsControls::*slider = nullptr;
    QComboBox* SettingsControls::*portBox = nullptr;
    // The mode: its two buttons, the modes they choose and the file texts that
    // store them, in that order.
    std::array<QRadioButton * SettingsControls::*, 2> modeButtons{};
    std::array<PointerMode, 2> modes{};
    std::array<const char*, 2> modeTexts{};
    // Where the record holds it: the port's name, the mode, or a number that
    // either the pointer control or the link's handshake reads.
    std::string SettingsRecord::*portMember = nullptr;
    PointerMode PointerSettings::*modeMember = nullptr;
    int32_t PointerSettings::*pointerNumber = nullptr;
    int32_t SettingsRecord::*recordNumber = nullptr;
    int maxLength = 0; // number fields: characters the user can type, 0 none
    int step = 0;      // sliders: arrow key, page, tick interval
    int pageStep = 0;
    int tick = 0;
    const char* label = nullptr; // the label that names the control, if it has one
    const char* hint = nullptr;
};

inline constexpr int settingsLineCount = 13;
// Lines 3 to 13 hold numbers, in this table's order.
inline constexpr size_t firstNumberSetting = 2;
inline constexpr size_t settingsNumberCount = settingsLineCount - firstNumberSetting;

namespace settings_table_detail {
using C = SettingsControls;
using K = SettingKind;
using P = PointerSettings;
using R = SettingsRecord;
// A number's place in the record: a member of the pointer control's settings
// or of the record itself.
struct NumberMember {
    int32_t P::*pointer = nullptr;
    int32_t R::*record = nullptr;
    constexpr NumberMember(int32_t P::*m) : pointer(m) {}
    constexpr NumberMember(int32_t R::*m) : record(m) {}
};
// Any 16-bit reading of the sensors' scale.
inline constexpr int32_t numberFieldMin = 0;
inline constexpr int32_t numberFieldMax = 65535;
constexpr Setting number(const char* name, int line, int32_t initial, TSpinEdit* C::*field, NumberMember member,
                         int maxLength)
{
    Setting s{name, line, K::NumberField};
    s.min = numberFieldMin;
    s.max = numberFieldMax;
    s.initial = initial;
    s.numberField = field;
    s.pointerNumber = member.pointer;
    s.recordNumber = member.record;
    s.maxLength = maxLength;
    return s;
}
constexpr Setting slider(const char* name, int line, int32_t min, int32_t max, int32_t initial, QSlider* C::*field,
                         NumberMember member, int step, int pageStep, int tick, const char* label, const char* hint)
{
    Setting s{name, line, K::Slider, min, max, initial};
    s.slider = field;
    s.pointerNumber = member.pointer;
    s.recordNumber = member.record;
    s.step = step;
    s.pageStep = pageStep;
    s.tick = tick;
    s.label = label;
    s.hint = hint;
    return s;
}
} // namespace settings_table_detail

inline constexpr std::array<Setting, settingsLineCount> settingsTable = [] {
    using namespace settings_table_detail;
    Setting port{"CB_Ports", 1, K::Port};
    port.portBox = &C::CB_Ports;
    port.portMember = &R::port;
    port.label = "Port szeregowy:";
    Setting mode{"RB_Mode1", 2, K::Mode};
    mode.modeButtons = {&C::RB_Mode1, &C::RB_Mode2};
    mode.modes = {PointerMode::Position, PointerMode::Direction};
    mode.modeTexts = {"MODE1", "MODE2"};
    mode.modeMember = &P::mode;
    mode.max = 1;
    return std::array<Setting, settingsLineCount>{{
        port,
        mode,
        number("Spin_TLX", 3, 0, &C::Spin_TLX, &P::topLeftX, 5),
        number("Spin_TLY", 4, 0, &C::Spin_TLY, &P::topLeftY, 5),
        number("Spin_BRX", 5, 65535, &C::Spin_BRX, &P::bottomRightX, 5),
        number("Spin_BRY", 6, 65535, &C::Spin_BRY, &P::bottomRightY, 5),
        number("Spin_MX", 7, 32767, &C::Spin_MX, &P::centreX, 0), // no length limit
        number("Spin_MY", 8, 32767, &C::Spin_MY, &P::centreY, 5),
        slider("TB_Idle", 9, 1, 5000, 2500, &C::TB_Idle, &P::idleZone, 50, 200, 500, "Ruch jałowy:", "Mały ..... Duży"),
        slider("TB_Speed", 10, 2, 22, 12, &C::TB_Speed, &P::speed, 1, 4, 2, "Prędkość kursora:", "Wolny ..... Szybki"),
        slider("TB_Smooth", 11, -2000, 0, -1000, &C::TB_Smooth, &P::smoothing, 40, 160, 200,
               "Wygładzanie:", "Małe ..... Duże"),
        slider("TB_LoopDelay", 12, 1, 51, 26, &C::TB_LoopDelay, &R::loopDelay, 1, 4, 5,
               "Częstotliwość:", "Mała ..... Duża"),
        slider("TB_EyeDelay", 13, 1, 250, 125, &C::TB_EyeDelay, &R::eyeDelay, 2, 8, 25,
               "Czas mrugania:", "Krótki ..... Długi"),
    }};
}();

// The record's member of a number setting.
constexpr int32_t& recordNumber(SettingsRecord& record, const Setting& s)
{
    return s.pointerNumber ? record.pointer.*s.pointerNumber : record.*s.recordNumber;
}
constexpr int32_t recordNumber(const SettingsRecord& record, const Setting& s)
{
    return s.pointerNumber ? record.pointer.*s.pointerNumber : record.*s.recordNumber;
}

// The entry of a control, by its name; a name the table lacks does not compile.
consteval const Setting& settingNamed(const char* name)
{
    for (const Setting& s : settingsTable) {
        const char* a = s.name;
        const char* b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b)
            return s;
    }
    throw "no such setting";
}

static_assert(
    [] {
        for (size_t i = 0; i < settingsTable.size(); ++i) {
            const Setting& s = settingsTable[i];
            if (s.line != static_cast<int>(i) + 1)
                return false;
            const bool numeric = s.kind == SettingKind::NumberField || s.kind == SettingKind::Slider;
            if (numeric != (i >= firstNumberSetting))
                return false;
            if (!(s.min <= s.initial && s.initial <= s.max))
                return false;
        }
        return true;
    }(),
    "the settings table is in file order, numbers from line 3 on, designed values within range");

// Each setting has its control and exactly one member of the record, and no
// member is named twice.
static_assert(
    [] {
        for (size_t i = 0; i < settingsTable.size(); ++i) {
            const Setting& s = settingsTable[i];
            const int members = (s.portMember != nullptr) + (s.modeMember != nullptr) + (s.pointerNumber != nullptr)
                                + (s.recordNumber != nullptr);
            if (members != 1)
                return false;
            switch (s.kind) {
            case SettingKind::Port:
                if (!s.portBox || !s.portMember)
                    return false;
                break;
            case SettingKind::Mode:
                if (!s.modeButtons[0] || !s.modeButtons[1] || !s.modeMember || !s.modeTexts[0] || !s.modeTexts[1])
                    return false;
                break;
            case SettingKind::NumberField:
                if (!s.numberField)
                    return false;
                break;
            case SettingKind::Slider:
                if (!s.slider)
                    return false;
                break;
            }
            for (size_t j = 0; j < i; ++j) {
                const Setting& t = settingsTable[j];
                if ((s.pointerNumber && s.pointerNumber == t.pointerNumber)
                    || (s.recordNumber && s.recordNumber == t.recordNumber))
                    return false;
            }
        }
        return true;
    }(),
    "each setting has its control and its own member of the record");

// The record's defaults are the table's designed values.
static_assert(
    [] {
        const PointerSettings designed;
        for (const Setting& s : settingsTable) {
            if (s.modeMember && designed.*s.modeMember != s.modes[static_cast<size_t>(s.initial)])
                return false;
            if (s.pointerNumber && designed.*s.pointerNumber != s.initial)
                return false;
        }
        return settingNamed("TB_LoopDelay").initial == designedLoopDelay
               && settingNamed("TB_EyeDelay").initial == designedEyeDelay;
    }(),
    "the record's defaults (PointerSettings, SettingsRecord) are the table's designed values");
