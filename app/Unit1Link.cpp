// The main window's device link: Start/Stop, Setup, the watchdog, the
// received bytes, and the pointer control that the report stream drives.
#include "app/Unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include "app/EyeCapture.h"
#include "app/PositionLabel.h"
#include "app/Unit1Texts.h"
#include "platform/widgets/Dialogs.h"
#include "platform/input/MouseEvent.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/PortWatcher.h"
#include "platform/widgets/SpinEdit.h"
#include "platform/serial/TComPort.h"
#include "platform/widgets/WindowTimer.h"

namespace {
const char* const NoAnswerMessage = "Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie.";
} // namespace

void TForm1::Button_StopClick()
{
    // Whoever runs the command now decides; a device that comes back later
    // is not started behind their back.
    stopWatchingDevice();
    startedByWatching_ = false;
    if (running()) {
        stopLink();
        return;
    }
    ComPort1->Open();
    ComPort1->Discard(true, true);
    Button_Stop->setText(stopCaption());
    Button_SetupClick();
}

void TForm1::stopLink()
{
    ComPort1->Discard(true, true);
    ComPort1->Close();
    forceStop();
}

// The state the stop command leaves, whatever the port still does.
void TForm1::forceStop()
{
    try {
        ComPort1->Close();
    } catch (const std::exception&) {
        // A failed port is gone either way.
    }
    restartRequested_ = false;
    eyeCapture_->cancel(); // no head to follow any more
    Button_Stop->setText(startCaption());
    Button_Setup->setEnabled(false);
    Button_TL->setEnabled(false);
    Button_BR->setEnabled(false);
    Button_Middle->setEnabled(false);
    link_.handshakeActive = false;
    Timer1->stop();
    TB_LoopDelay->setEnabled(true);
    TB_EyeDelay->setEnabled(true);
    CB_Ports->setEnabled(true);
    link_.streamAligned = true;
    link_.handshakeStep = 0;
    releaseHeldButtons();
}

// No eye record can lift a button once the link is down, and a button held
// down locks its user out of the desktop.
void TForm1::releaseHeldButtons()
{
    try {
        showIndicators(releaseEyeButtons(heldEyeButtons_, injector_));
    } catch (const std::exception& e) {
        reportOnce(e.what());
    }
}

// A failure while the link runs: stop it once, and report it once the current
// event has been handled. Reported first, so that a failing injection, which
// the release of the buttons then meets again, adds no box of its own.
void TForm1::linkFailed(const std::string& message)
{
    reportOnce(message);
    forceStop();
}

void TForm1::reportOnce(const std::string& message)
{
    if (failureShowing_)
        return;
    failureShowing_ = true;
    QTimer::singleShot(0, this, [this, message] {
        dialogs_.ShowError(message);
        failureShowing_ = false;
    });
}

void TForm1::portFailed(const std::string& message)
{
    std::string device = ComPort1->deviceNode();
    NodeIdentity failed = ComPort1->deviceIdentity();
    if (device.empty()) {
        // It failed while being opened again: the port map still names it,
        // and the node there now is the one that did not work.
        try {
            for (const PortEntry& entry : listPorts(ComPort1->portMapPath()))
                if (entry.name == ComPort1->Port())
                    device = entry.device;
        } catch (const std::exception&) {
        }
        failed = nodeIdentity(device);
    }
    // A device the watching started that failed again before it ever
    // answered counts only from its path's next change: a node that opens
    // and fails at once would otherwise be started over and over.
    if (startedByWatching_)
        failed = {};
    linkFailed(message);
    watchForDevice(device, failed);
}

// A device that went away is started again, once, when its path appears
// again (or is there already and is no longer the node that failed); until
// then the link is stopped, so no button is held and no click can come.
void TForm1::watchForDevice(const std::string& device, const NodeIdentity& failed)
{
    if (!mayComeBack(device))
        return;
    try {
        portWatcher_->watch(device, failed);
    } catch (const std::exception&) {
        // Without inotify the user starts it again by hand, as before.
    }
}

void TForm1::stopWatchingDevice()
{
    portWatcher_->stop();
}

void TForm1::deviceAppeared()
{
    const std::string device = portWatcher_->path();
    try {
        Button_StopClick(); // the start command; it ends the watching
        startedByWatching_ = true;
    } catch (const EComPort&) {
        // Not ready yet (udev still setting its group) or gone again: no
        // box for an attempt the user did not ask for; wait for the next
        // change of the node that is there now.
        forceStop();
        watchForDevice(device, nodeIdentity(device));
    }
}

void TForm1::Button_SetupClick()
{
    link_.handshakeStep = 0;
    link_.handshakeActive = true;
    ComPort1->Close();
    ComPort1->Open();
    // The input is emptied before the request goes out, not after it: a
    // device that answers while the program is held up between the two would
    // otherwise have its reply thrown away, and the handshake would wait for
    // the watchdog.
    ComPort1->Discard(true, false);
    const uint8_t request = wire::SetupRequest;
    ComPort1->Write(&request, 1);
    Button_Setup->setEnabled(false);
    CB_Ports->setEnabled(false);
    TB_LoopDelay->setEnabled(false);
    TB_EyeDelay->setEnabled(false);
    Timer1->start();
    link_.streamAligned = true;
}

void TForm1::Timer1Timer()
{
    runCommand([this] { Button_StopClick(); });
    showNormal();
    raise();
    activateWindow();
    dialogs_.ShowMessage(NoAnswerMessage);
}

void TForm1::ComPort1RxChar(TComPort* /*Sender*/, int Count)
{
    try {
        switch (routeReceivedBytes(Count, link_.handshakeActive)) {
        case RxRoute::DiscardBoth:
            // A release may be among the bytes discarded unread.
            releaseHeldButtons();
            ComPort1->Discard(true, true);
            break;
        case RxRoute::Handshake:
            runHandshakeStep(link_, *ComPort1, Count, *this);
            break;
        case RxRoute::Stream:
            decodeReportStream(link_, *ComPort1, Count, *this);
            break;
        }
    } catch (const EComPort& e) {
        portFailed(e.what());
    } catch (const std::exception& e) {
        // The pointer injection failed: the stream cannot be followed any more.
        linkFailed(e.what());
    }
    // The restart reopens the port: run it once this delivery is over.
    if (restartRequested_ && !restartQueued_) {
        restartQueued_ = true;
        QTimer::singleShot(0, this, &TForm1::runRequestedRestart);
    }
}

void TForm1::runRequestedRestart()
{
    restartQueued_ = false;
    if (!restartRequested_)
        return; // the link was stopped in between
    restartRequested_ = false;
    runCommand([this] { Button_SetupClick(); });
}

void TForm1::showVersion(uint8_t version)
{
    Label_FWVERSION->setText(QString::fromStdString(versionText(version)));
}

HandshakeParameters TForm1::parameters()
{
    return {settings_.loopDelay, settings_.eyeDelay};
}

void TForm1::handshakeComplete()
{
    startedByWatching_ = false;
    Button_Setup->setEnabled(true);
    TB_LoopDelay->setEnabled(true);
    TB_EyeDelay->setEnabled(true);
    Button_TL->setEnabled(true);
    Button_BR->setEnabled(true);
    Button_Middle->setEnabled(true);
    Timer1->stop();
}

void TForm1::restartRecord()
{
    restartRequested_ = true;
}

// ---- Pointer control ----------------------------------------------------------

PointerSettings TForm1::pointerSettings() const
{
    return settings_.pointer;
}

void TForm1::sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4)
{
    const PointerSettings settings = pointerSettings();
    const HeadFrame frame = estimateFrame(s1, s2, s3, s4, settings);
    // The labels show the estimate even when the move then fails.
    XLabel->showPosition(frame.labels.x);
    YLabel->showPosition(frame.labels.y);
    eyeCapture_->position(frame.labels.x, frame.labels.y);
    if (onSensorFrame)
        onSensorFrame(s1, s2, s3, s4);
    handOver(frame.windowed, settings, pointer_, injector_);
}

void TForm1::eyeRecord(uint8_t tag, uint8_t value)
{
    showIndicators(handleEyeRecord(tag, value, heldEyeButtons_, injector_));
    // Injected: the press comes back as a click wherever the pointer is.
    if (value == eye::Closed && (tag == eye::LeftEye || tag == eye::DoubleClick)) {
        eyeCapture_->eyePressInjected();
        if (tag == eye::DoubleClick)
            eyeCapture_->eyePressInjected();
    }
}

void TForm1::showIndicators(const IndicatorChange& change)
{
    if (change.leftEye)
        RB_Left->setChecked(*change.leftEye);
    if (change.rightEye)
        RB_Right->setChecked(*change.rightEye);
}
