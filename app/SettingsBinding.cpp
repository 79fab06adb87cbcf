#include "app/SettingsBinding.h"

#include <QComboBox>
#include <QRadioButton>
#include <QSlider>

#include "platform/widgets/SpinEdit.h"

namespace {

std::string selectedPort(const QComboBox* box)
{
    const int index = box->currentIndex();
    return index >= 0 ? box->itemText(index).toStdString() : std::string();
}

// The mode whose button is checked; the second when neither is, as the save
// has always written it.
PointerMode checkedMode(const SettingsControls& c, const Setting& s)
{
    return (c.*s.modeButtons[0])->isChecked() ? s.modes[0] : s.modes[1];
}

// One setting from its control into the record.
void readSetting(const SettingsControls& c, const Setting& s, SettingsRecord& record)
{
    switch (s.kind) {
    case SettingKind::Port:
        record.*s.portMember = selectedPort(c.*s.portBox);
        break;
    case SettingKind::Mode:
        record.pointer.*s.modeMember = checkedMode(c, s);
        break;
    case SettingKind::NumberField:
        recordNumber(record, s) = (c.*s.numberField)->Value(); // the number-reading rule, unlimited
        break;
    case SettingKind::Slider:
        recordNumber(record, s) = (c.*s.slider)->value();
        break;
    }
}

} // namespace

void readSettings(const SettingsControls& c, SettingsRecord& record)
{
    for (const Setting& s : settingsTable)
        readSetting(c, s, record);
}

void bindSettings(const SettingsControls& c, SettingsRecord& record, QObject* context, std::function<void()> changed)
{
    readSettings(c, record);
    for (const Setting& entry : settingsTable) {
        const Setting* const s = &entry; // the table lives as long as the program
        const auto reread = [&c, s, &record, changed] {
            readSetting(c, *s, record);
            if (changed)
                changed();
        };
        switch (s->kind) {
        case SettingKind::Port:
            // The entry chosen, and its text changed in place.
            QObject::connect(c.*s->portBox, &QComboBox::currentIndexChanged, context, reread);
            QObject::connect(c.*s->portBox, &QComboBox::currentTextChanged, context, reread);
            break;
        case SettingKind::Mode:
            for (QRadioButton* SettingsControls::*button : s->modeButtons)
                QObject::connect(c.*button, &QRadioButton::toggled, context, reread);
            break;
        case SettingKind::NumberField:
            QObject::connect(c.*s->numberField, &TSpinEdit::changed, context, reread);
            break;
        case SettingKind::Slider:
            QObject::connect(c.*s->slider, &QSlider::valueChanged, context, reread);
            break;
        }
    }
}
