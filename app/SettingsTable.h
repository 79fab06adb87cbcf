#pragma once
// The thirteen settings, one entry each: the file line that stores it, the
// control that edits it, its kind, range and designed value. The window is
// built from this table, and the file's load, apply and save walk it; nothing
// else lists the settings.
#include <array>
#include <cstddef>
#include <cstdint>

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
    int32_t initial = 0; // the designed value
    TSpinEdit* SettingsControls::*numberField = nullptr;
    QSlider* SettingsControls::*slider = nullptr;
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
constexpr Setting number(const char* name, int line, int32_t initial, TSpinEdit* C::*field, int maxLength)
{
    Setting s{name, line, K::NumberField};
    s.min = 0;
    s.max = 65535;
    s.initial = initial;
    s.numberField = field;
    s.maxLength = maxLength;
    return s;
}
constexpr Setting slider(const char* name, int line, int32_t min, int32_t max, int32_t initial,
                         QSlider* C::*field, int step, int pageStep, int tick, const char* label,
                         const char* hint)
{
    Setting s{name, line, K::Slider, min, max, initial};
    s.slider = field;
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
    port.label = "Port szeregowy:";
    return std::array<Setting, settingsLineCount>{{
        port,
        {"RB_Mode1", 2, K::Mode},
        number("Spin_TLX", 3, 0, &C::Spin_TLX, 5),
        number("Spin_TLY", 4, 0, &C::Spin_TLY, 5),
        number("Spin_BRX", 5, 65535, &C::Spin_BRX, 5),
        number("Spin_BRY", 6, 65535, &C::Spin_BRY, 5),
        number("Spin_MX", 7, 32767, &C::Spin_MX, 0), // no length limit
        number("Spin_MY", 8, 32767, &C::Spin_MY, 5),
        slider("TB_Idle", 9, 1, 5000, 2500, &C::TB_Idle, 50, 200, 500, "Ruch jałowy:", "Mały ..... Duży"),
        slider("TB_Speed", 10, 2, 22, 12, &C::TB_Speed, 1, 4, 2, "Prędkość kursora:", "Wolny ..... Szybki"),
        slider("TB_Smooth", 11, -2000, 0, -1000, &C::TB_Smooth, 40, 160, 200, "Wygładzanie:", "Małe ..... Duże"),
        slider("TB_LoopDelay", 12, 1, 51, 26, &C::TB_LoopDelay, 1, 4, 5, "Częstotliwość:", "Mała ..... Duża"),
        slider("TB_EyeDelay", 13, 1, 250, 125, &C::TB_EyeDelay, 2, 8, 25, "Czas mrugania:",
               "Krótki ..... Długi"),
    }};
}();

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

static_assert([] {
    for (size_t i = 0; i < settingsTable.size(); ++i) {
        const Setting& s = settingsTable[i];
        if (s.line != static_cast<int>(i) + 1)
            return false;
        const bool numeric = s.kind == SettingKind::NumberField || s.kind == SettingKind::Slider;
        if (numeric != (i >= firstNumberSetting))
            return false;
        if (numeric && !(s.min <= s.initial && s.initial <= s.max))
            return false;
    }
    return true;
}(), "the settings table is in file order, numbers from line 3 on, designed values within range");
