#include "app/SettingsBinding.h"

#include <QComboBox>
#include <QRadioButton>
#include <QSlider>

#include "platform/widgets/SpinEdit.h"

void readSettings(const SettingsControls& c, SettingsRecord& record)
{
    const int index = c.CB_Ports->currentIndex();
    record.port = index >= 0 ? c.CB_Ports->itemText(index).toStdString() : std::string();
    PointerSettings& p = record.pointer;
    p.mode = c.RB_Mode1->isChecked() ? PointerMode::Position : PointerMode::Direction;
    p.topLeftX = c.Spin_TLX->Value();
    p.topLeftY = c.Spin_TLY->Value();
    p.bottomRightX = c.Spin_BRX->Value();
    p.bottomRightY = c.Spin_BRY->Value();
    p.centreX = c.Spin_MX->Value();
    p.centreY = c.Spin_MY->Value();
    p.idleZone = c.TB_Idle->value();
    p.speed = c.TB_Speed->value();
    p.smoothing = c.TB_Smooth->value();
    record.loopDelay = c.TB_LoopDelay->value();
    record.eyeDelay = c.TB_EyeDelay->value();
}

void bindSettings(const SettingsControls& c, SettingsRecord& record, QObject* context)
{
    readSettings(c, record);
    const auto reread = [&c, &record] { readSettings(c, record); };
    QObject::connect(c.CB_Ports, &QComboBox::currentIndexChanged, context, reread);
    QObject::connect(c.CB_Ports, &QComboBox::currentTextChanged, context, reread);
    for (QRadioButton* r : {c.RB_Mode1, c.RB_Mode2})
        QObject::connect(r, &QRadioButton::toggled, context, reread);
    for (TSpinEdit* s : {c.Spin_TLX, c.Spin_TLY, c.Spin_BRX, c.Spin_BRY, c.Spin_MX, c.Spin_MY})
        QObject::connect(s, &TSpinEdit::changed, context, reread);
    for (QSlider* s : {c.TB_Idle, c.TB_Speed, c.TB_Smooth, c.TB_LoopDelay, c.TB_EyeDelay})
        QObject::connect(s, &QSlider::valueChanged, context, reread);
}
