// The main window as the driver session's view: the link's commands and
// events forwarded to the session, and what the session tells it shown.
#include "app/Unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "app/EyeCapture.h"
#include "app/PositionLabel.h"
#include "app/Unit1Texts.h"
#include "driver/DriverSession.h"
#include "platform/widgets/Dialogs.h"

// connectControls calls this through runCommand, so an exception from startStop is dealt with
// under the session's policy rather than escaping into Qt's event loop.
void TForm1::Button_StopClick()
{
    session_->startStop();
}

void TForm1::Button_SetupClick()
{
    session_->setup();
}

void TForm1::Timer1Timer()
{
    session_->watchdogFired();
}

void TForm1::ComPort1RxChar(TComPort* /*Sender*/, int Count)
{
    session_->received(Count);
}

// Read from the session's record, not from the controls, so it also works before makeWindow has
// run.
PointerSettings TForm1::pointerSettings() const
{
    return session_->settings().pointer;
}

// ---- What the session shows ---------------------------------------------------

// Each is kept in shown_, and shown on the controls once they are made.

void TForm1::showRunState(bool running)
{
    shown_.running = running;
    if (windowMade())
        Button_Stop->setText(running ? stopCaption() : startCaption());
}

// Also undoes the locks set by showSetupRunning, so a handshake that ends in a stop leaves the
// port list and both delay fields editable.
void TForm1::showStopped()
{
    shown_.setupEnabled = false;
    shown_.capturesEnabled = false;
    shown_.handshakeNumbersEnabled = true;
    shown_.portsEnabled = true;
    if (!windowMade())
        return;
    // connectControls creates eyeCapture_ as the last step of makeWindow, while windowMade() turns
    // true earlier, in buildWindow. The session must not call in between, or this pointer is still
    // null.
    eyeCapture_->cancel(); // no head to follow any more
    Button_Setup->setEnabled(false);
    Button_TL->setEnabled(false);
    Button_BR->setEnabled(false);
    Button_Middle->setEnabled(false);
    TB_LoopDelay->setEnabled(true);
    TB_EyeDelay->setEnabled(true);
    CB_Ports->setEnabled(true);
}

// The capture buttons are left as they were.
void TForm1::showSetupRunning()
{
    shown_.setupEnabled = false;
    shown_.portsEnabled = false;
    shown_.handshakeNumbersEnabled = false;
    if (!windowMade())
        return;
    Button_Setup->setEnabled(false);
    CB_Ports->setEnabled(false);
    TB_LoopDelay->setEnabled(false);
    TB_EyeDelay->setEnabled(false);
}

// CB_Ports is not enabled here: a port list locked by showSetupRunning stays locked while the link
// runs, until showStopped.
void TForm1::showHandshakeComplete()
{
    shown_.setupEnabled = true;
    shown_.handshakeNumbersEnabled = true;
    shown_.capturesEnabled = true;
    if (!windowMade())
        return;
    Button_Setup->setEnabled(true);
    TB_LoopDelay->setEnabled(true);
    TB_EyeDelay->setEnabled(true);
    Button_TL->setEnabled(true);
    Button_BR->setEnabled(true);
    Button_Middle->setEnabled(true);
}

void TForm1::showVersion(const std::string& version)
{
    shown_.version = version;
    if (windowMade())
        Label_FWVERSION->setText(QString::fromStdString(version));
}

// Each eye is tested for presence, then for value. With leftEye holding false and rightEye unset,
// RB_Left is unchecked and RB_Right keeps its state.
void TForm1::showIndicators(const IndicatorChange& change)
{
    if (change.leftEye)
        shown_.leftEye = *change.leftEye;
    if (change.rightEye)
        shown_.rightEye = *change.rightEye;
    if (!windowMade())
        return;
    if (change.leftEye)
        RB_Left->setChecked(*change.leftEye);
    if (change.rightEye)
        RB_Right->setChecked(*change.rightEye);
}

void TForm1::showHeadPosition(const HeadLabels& labels, const SensorReadings& r)
{
    shown_.headShown = true;
    shown_.head = labels;
    if (windowMade()) {
        XLabel->showPosition(labels.x);
        YLabel->showPosition(labels.y);
        eyeCapture_->position(labels.x, labels.y);
    }
    // The callback is optional, and calling an empty std::function would throw. It runs with or
    // without a made window.
    if (onSensorFrame)
        onSensorFrame(r.sensor1, r.sensor2, r.sensor3, r.sensor4);
}

void TForm1::eyePressInjected()
{
    // A capture by the eyes waits on a button of the window, which was shown.
    if (windowMade())
        eyeCapture_->eyePressInjected();
}

void TForm1::showError(const std::string& message)
{
    dialogs_.ShowError(message);
}

void TForm1::showMessage(const std::string& message)
{
    dialogs_.ShowMessage(message);
}

// showNormal comes first because it reveals a hidden window and restores a minimised one; raise
// and activateWindow alone would do neither.
void TForm1::bringUp()
{
    showNormal();
    raise();
    activateWindow();
}
