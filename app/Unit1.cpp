#include "app/Unit1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <sys/stat.h>

#include "app/SettingsFile.h"
#include "app/TrayIcon.h"
#include "app/SettingsRecord.h"
#include "platform/Autostart.h"
#include "platform/Dialogs.h"
#include "platform/EComPort.h"
#include "platform/IntegerText.h"
#include "platform/MouseEvent.h"
#include "platform/SpinEdit.h"
#include "platform/TComPort.h"

namespace {
const QString StopCaption = QStringLiteral("&Stop");
const QString StartCaption = QStringLiteral("&Start");
const char* const NoAnswerMessage = "Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie.";
const char* const NoPortsMessage = "Twój komputer nie posiada żadnych zainstalowanych portów COM!";
const char* const WelcomeMessage = "Witaj! Uruchamiasz ten driver po raz pierwszy. Dostosuj opcje do swoich potrzeb "
                                   "i kliknij \"Zapisz\" oraz \"Start\".";

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

TForm1::TForm1(Services services, QWidget* parent)
    : QWidget(parent), settingsPath(services.settingsPath), dialogs_(services.dialogs), injector_(services.injector),
      autostart_(services.autostart), executablePath_(services.executablePath)
{
    ComPort1 = new TComPort(this);
    ComPort1->setPortMapPath(services.portMapPath);
    ComPort1->OnRxChar = [this](TComPort* sender, int count) { ComPort1RxChar(sender, count); };
    ComPort1->OnLineError = [this](const EComPort& e) { linkFailed(e.what()); };

    Timer1 = new QTimer(this);
    Timer1->setInterval(2000);

    buildWindow();
    buildTray(services.shell);
    connectControls();
}

TForm1::~TForm1()
{
    // FormDestroy: the port is closed again, which does nothing when it is,
    // and the icon leaves the notification area.
    ComPort1->Close();
    delete TrayIcon;
    ComPort1->OnRxChar = nullptr;
    ComPort1->OnLineError = nullptr;
}

void TForm1::connectControls()
{
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Button_Stop, &QPushButton::clicked, this, [this] { runCommand([this] { Button_StopClick(); }); });
    connect(Button_Setup, &QPushButton::clicked, this, [this] { runCommand([this] { Button_SetupClick(); }); });
    connect(Button_Save, &QPushButton::clicked, this, [this] { runCommand([this] { Button_SaveClick(); }); });
    connect(Button_Default, &QPushButton::clicked, this, [this] { runCommand([this] { Button_DefaultClick(); }); });
    connect(Button_OK, &QPushButton::clicked, this, [this] { Button_OKClick(); });
    connect(CB_Ports, &QComboBox::currentIndexChanged, this, [this] { runCommand([this] { CB_PortsChange(); }); });
    connect(CB_Ports, &QComboBox::editTextChanged, this, [this] { runCommand([this] { CB_PortsChange(); }); });
    // A radio button raises its event only when it becomes selected.
    connect(RB_Mode1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RB_Mode1Click();
    });
    connect(RB_Mode2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RB_Mode2Click();
    });
    connect(CB_Registry, &QCheckBox::toggled, this, [this] { CB_RegistryClick(); });
    for (TSpinEdit* s : {Spin_TLX, Spin_BRX})
        connect(s, &TSpinEdit::exited, this, [this] { Spin_XCornerExit(); });
    for (TSpinEdit* s : {Spin_TLY, Spin_BRY})
        connect(s, &TSpinEdit::exited, this, [this] { Spin_YCornerExit(); });
}

void TForm1::FormCreate()
{
    TrayIcon->AddToTray();
    try {
        std::vector<std::string> ports = ComPort1->PortList();
        for (const std::string& p : ports)
            CB_Ports->addItem(QString::fromStdString(p));
        CB_Ports->setCurrentIndex(-1); // nothing chosen until the file or the first run says

        if (ports.empty()) {
            Button_Stop->setText(StartCaption);
            Button_Stop->setEnabled(false);
            Button_Default->setEnabled(false);
            Button_Save->setEnabled(false);
            Button_Setup->setEnabled(false);
            dialogs_.ShowMessage(NoPortsMessage);
        } else if (isRegularFile(settingsPath)) {
            settingsLines = loadSettingsFile(settingsPath);
            applySettingsLines();
            ComPort1->Open();
            Button_SetupClick(); // the start/stop button keeps its designed "&Stop"
        } else {
            ShowAndActivate(); // the run's first activation, which hides it again
            Button_Stop->setText(StartCaption);
            CB_Ports->setCurrentIndex(0);
            CB_PortsChange();
            try {
                Button_SaveClick();
            } catch (...) {
                show(); // no file: the user must see the window
                throw;
            }
            dialogs_.ShowMessage(WelcomeMessage);
        }
    } catch (const std::exception& e) {
        startUpFailed(e);
    }

    // Whether the program starts with the desktop, whatever failed before.
    CB_Registry->setChecked(autostart_.exists());
}

// A start-up step failed: the device is not running, and the start/stop
// button must say so and work once the cause is mended.
void TForm1::startUpFailed(const std::exception& e)
{
    forceStop();
    dialogs_.ShowError(e.what());
}

void TForm1::ShowAndActivate()
{
    show();
    if (!activated_) {
        activated_ = true;
        FormActivate();
    }
}

void TForm1::FormActivate()
{
    hide(); // the window and with it its taskbar entry
}

void TForm1::CB_RegistryClick()
{
    try {
        if (CB_Registry->isChecked())
            autostart_.write(executablePath_);
        else
            autostart_.remove();
    } catch (const std::exception& e) {
        dialogs_.ShowError(e.what());
    }
}

// FormClose: by "Zakończ", the close box or the system. Nothing is sent to the
// device and nothing is saved.
void TForm1::closeEvent(QCloseEvent* e)
{
    try {
        ComPort1->Close();
    } catch (const std::exception&) {
    }
    e->accept();
    QCoreApplication::quit();
}

void TForm1::TrayIconClick()
{
    showNormal();
    raise();
    activateWindow();
}

void TForm1::Configure1Click()
{
    TrayIconClick();
}

void TForm1::Terminate1Click()
{
    close();
}

bool TForm1::running() const
{
    return Button_Stop->text() == StopCaption;
}

void TForm1::runCommand(const std::function<void()>& command)
{
    try {
        command();
    } catch (const EComPort& e) {
        if (running())
            linkFailed(e.what());
        else
            dialogs_.ShowError(e.what());
    } catch (const std::exception& e) {
        dialogs_.ShowError(e.what());
    }
}

// ---- Device link ------------------------------------------------------------

void TForm1::Button_StopClick()
{
    if (running()) {
        stopLink();
        return;
    }
    ComPort1->Open();
    ComPort1->Discard(true, true);
    Button_Stop->setText(StopCaption);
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
    Button_Stop->setText(StartCaption);
    Button_Setup->setEnabled(false);
    Button_TL->setEnabled(false);
    Button_BR->setEnabled(false);
    Button_Middle->setEnabled(false);
    link.handshakeActive = false;
    Timer1->stop();
    TB_LoopDelay->setEnabled(true);
    TB_EyeDelay->setEnabled(true);
    CB_Ports->setEnabled(true);
    link.streamAligned = true;
    link.handshakeStep = 0;
    releaseHeldButtons();
}

// No eye record can lift a button once the link is down, and a button held
// down locks its user out of the desktop.
void TForm1::releaseHeldButtons()
{
    try {
        showIndicators(releaseEyeButtons(heldEyeButtons, injector_));
    } catch (const std::exception& e) {
        dialogs_.ShowError(e.what());
    }
}

// A failure while the link runs: stop it once, and report it once the current
// event has been handled.
void TForm1::linkFailed(const std::string& message)
{
    forceStop();
    if (failureShowing_)
        return;
    failureShowing_ = true;
    QTimer::singleShot(0, this, [this, message] {
        dialogs_.ShowError(message);
        failureShowing_ = false;
    });
}

void TForm1::Button_SetupClick()
{
    link.handshakeStep = 0;
    link.handshakeActive = true;
    ComPort1->Close();
    ComPort1->Open();
    const uint8_t request = wire::SetupRequest;
    ComPort1->Write(&request, 1);
    ComPort1->Discard(true, false);
    Button_Setup->setEnabled(false);
    CB_Ports->setEnabled(false);
    TB_LoopDelay->setEnabled(false);
    TB_EyeDelay->setEnabled(false);
    Timer1->start();
    link.streamAligned = true;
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
        switch (routeReceivedBytes(Count, link.handshakeActive)) {
        case RxRoute::DiscardBoth:
            ComPort1->Discard(true, true);
            break;
        case RxRoute::Handshake:
            runHandshakeStep(link, *ComPort1, Count, *this);
            break;
        case RxRoute::Stream:
            decodeReportStream(link, *ComPort1, Count, *this);
            break;
        }
    } catch (const std::exception& e) {
        // The port, or the pointer injection, failed: either way the stream
        // cannot be followed any more.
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

void TForm1::CB_PortsChange()
{
    const int index = CB_Ports->currentIndex();
    const std::string portName = index >= 0 ? CB_Ports->itemText(index).toStdString() : std::string();
    ComPort1->setPort(portName);
}

void TForm1::showVersion(uint8_t version)
{
    Label_FWVERSION->setText(QString::fromStdString(versionText(version)));
}

HandshakeParameters TForm1::parameters()
{
    return {TB_LoopDelay->value(), TB_EyeDelay->value()};
}

void TForm1::handshakeComplete()
{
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
    PointerSettings s;
    s.mode = RB_Mode1->isChecked() ? PointerMode::Position : PointerMode::Direction;
    s.Spin_TLX = Spin_TLX->Value();
    s.Spin_TLY = Spin_TLY->Value();
    s.Spin_BRX = Spin_BRX->Value();
    s.Spin_BRY = Spin_BRY->Value();
    s.Spin_MX = Spin_MX->Value();
    s.Spin_MY = Spin_MY->Value();
    s.TB_Idle = TB_Idle->value();
    s.TB_Speed = TB_Speed->value();
    s.TB_Smooth = TB_Smooth->value();
    return s;
}

void TForm1::sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4)
{
    const PointerSettings settings = pointerSettings();
    const HeadFrame frame = estimateFrame(s1, s2, s3, s4, settings);
    // The labels show the estimate even when the move then fails.
    XLabel->setText(QString::number(frame.labels.XLabel));
    YLabel->setText(QString::number(frame.labels.YLabel));
    if (onSensorFrame)
        onSensorFrame(s1, s2, s3, s4);
    handOver(frame.windowed, settings, pointer, injector_);
}

void TForm1::eyeRecord(uint8_t tag, uint8_t value)
{
    if (onEyeRecord)
        onEyeRecord(tag, value);
    showIndicators(handleEyeRecord(tag, value, heldEyeButtons, injector_));
}

void TForm1::showIndicators(const IndicatorChange& change)
{
    if (change.RB_Left)
        RB_Left->setChecked(*change.RB_Left);
    if (change.RB_Right)
        RB_Right->setChecked(*change.RB_Right);
}

void TForm1::RB_Mode1Click()
{
    pointer = PointerState{};
    GroupBox1->show();
    GroupBox2->hide();
}

void TForm1::RB_Mode2Click()
{
    GroupBox1->hide();
    GroupBox2->show();
}

// ---- Settings -------------------------------------------------------------------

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

void TForm1::applySettingsLines()
{
    // Port: COM1..COM4 select the entry at that position, whatever its text.
    const std::string& portLine = settingsLineAt(settingsLines, 1);
    for (int n = 1; n <= 4; ++n) {
        if (portLine == "COM" + std::to_string(n)) {
            CB_Ports->setCurrentIndex(CB_Ports->count() >= n ? n - 1 : -1);
            break;
        }
    }
    CB_PortsChange();

    const std::string& modeLine = settingsLineAt(settingsLines, 2);
    if (modeLine == "MODE1")
        RB_Mode1->setChecked(true);
    else if (modeLine == "MODE2")
        RB_Mode2->setChecked(true);

    TSpinEdit* const spins[] = {Spin_TLX, Spin_TLY, Spin_BRX, Spin_BRY, Spin_MX, Spin_MY};
    QSlider* const sliders[] = {TB_Idle, TB_Speed, TB_Smooth, TB_LoopDelay, TB_EyeDelay};
    for (size_t i = 0; i < settingsNumberCount; ++i) {
        const SettingsNumberField& field = settingsNumberFields[i];
        const int32_t value = StrToInt(settingsLineAt(settingsLines, field.line));
        if (i < std::size(spins))
            spins[i]->setValue(value);
        else
            sliders[i - std::size(spins)]->setValue(limitTo(value, field.min, field.max));
    }
}

void TForm1::Button_SaveClick()
{
    SettingsValues values;
    const int index = CB_Ports->currentIndex();
    values.portLine = index >= 0 ? CB_Ports->itemText(index).toStdString() : std::string();
    values.modeLine = RB_Mode1->isChecked() ? "MODE1" : "MODE2";
    values.numbers = {Spin_TLX->Value(),   Spin_TLY->Value(),    Spin_BRX->Value(),       Spin_BRY->Value(),
                      Spin_MX->Value(),    Spin_MY->Value(),     TB_Idle->value(),        TB_Speed->value(),
                      TB_Smooth->value(),  TB_LoopDelay->value(), TB_EyeDelay->value()};
    std::vector<std::string> lines = settingsLinesForSave(settingsLines, values);
    saveSettingsFile(settingsPath, lines);
    settingsLines = std::move(lines);
}

void TForm1::Button_DefaultClick()
{
    settingsLines = loadSettingsFile(settingsPath);
    if (running() && settingsLineAt(settingsLines, 1) != ComPort1->Port())
        runCommand([this] { Button_StopClick(); });
    applySettingsLines();
}

void TForm1::Button_OKClick()
{
    hide();
}
