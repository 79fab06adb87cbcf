// The main window's own life: its parts, how its controls reach their
// handlers, and how a command's failure is shown.
#include "app/Unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include "app/EyeCapture.h"
#include "app/HelpPage.h"
#include "app/SettingsBinding.h"
#include "app/TrayIcon.h"
#include "app/Unit1Parts.h"
#include "app/Unit1Texts.h"
#include "driver/DriverSession.h"
#include "driver/QtParts.h"
#include "platform/serial/EComPort.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/PortWatcher.h"
#include "platform/serial/TComPort.h"
#include "platform/tray/TrayHost.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/SpinEdit.h"
#include "platform/widgets/TabbedNotebook.h"
#include "platform/widgets/WindowTimer.h"

// TComPort as the session's port.
class TForm1::ComPortLine : public DriverPort, public StreamLine {
public:
    explicit ComPortLine(TComPort& port) : port_(port) {}
    void Open() override { port_.Open(); }
    void Close() override { port_.Close(); }
    bool Connected() const override { return port_.Connected(); }
    int Read(void* buffer, int n) override { return port_.Read(buffer, n); }
    int Write(const void* buffer, int n) override { return port_.Write(buffer, n); }
    void Discard(bool input, bool output) override { port_.Discard(input, output); }
    std::string Port() const override { return port_.Port(); }
    void setPort(const std::string& name) override { port_.setPort(name); }
    std::string deviceNode() const override { return port_.deviceNode(); }
    NodeIdentity deviceIdentity() const override { return port_.deviceIdentity(); }
    std::string portMapPath() const override { return port_.portMapPath(); }
    int lend(std::vector<uint8_t>& alreadyRead) override { return port_.lend(alreadyRead); }
    void takeBack() override { port_.takeBack(); }
    std::string mappedDevice() const override
    {
        std::string device;
        for (const PortEntry& entry : listPorts(port_.portMapPath()))
            if (entry.name == port_.Port())
                device = entry.device;
        return device;
    }

private:
    TComPort& port_;
};

// PortWatcher as the device's return.
class TForm1::WatcherReturn : public DeviceReturn {
public:
    explicit WatcherReturn(PortWatcher& watcher) : watcher_(watcher) {}
    void watch(const std::string& path, const NodeIdentity& failed) override { watcher_.watch(path, failed); }
    void stop() override { watcher_.stop(); }
    std::string path() const override { return watcher_.path(); }
    bool mayComeBack(const std::string& path) const override { return ::mayComeBack(path); }
    NodeIdentity nodeIdentity(const std::string& path) const override { return ::nodeIdentity(path); }

private:
    PortWatcher& watcher_;
};

// The window timer as the handshake's watchdog.
class TForm1::TimerWatchdog : public Watchdog {
public:
    explicit TimerWatchdog(TTimer& timer) : timer_(timer) {}
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }

private:
    TTimer& timer_;
};

TForm1::TForm1(Services services, QWidget* parent)
    : QWidget(parent), settingsPath(services.settingsPath),
      helpUrl(helpPageUrl(configuredHelpAddress(), services.executablePath)), dialogs_(services.dialogs),
      urls_(services.urls), injector_(services.injector), autostart_(services.autostart),
      executablePath_(services.executablePath)
{
    ComPort1 = &services.link.port;
    ComPort1->setPortMapPath(services.portMapPath);
    portWatcher_ = &services.link.watcher;
    trayHost_ = &services.trayHost;

    Timer1 = &services.link.watchdog;
    Timer1->setInterval(2000);

    line_ = std::make_unique<ComPortLine>(*ComPort1);
    watchdog_ = std::make_unique<TimerWatchdog>(*Timer1);
    return_ = std::make_unique<WatcherReturn>(*portWatcher_);
    afterEvent_ = std::make_unique<QtAfterEvent>(this);
    noticeWakeup_ = std::make_unique<QtNoticeWakeup>();
    session_ = std::make_unique<DriverSession>(DriverSession::Parts{*line_, injector_, *watchdog_, *afterEvent_,
                                                                    *return_, *this, line_.get(), noticeWakeup_.get()});
    ComPort1->OnRxChar = [this](TComPort* sender, int count) { ComPort1RxChar(sender, count); };
    ComPort1->OnLineError = [this](const EComPort& e) { session_->portFailed(e.what()); };
    portWatcher_->OnAppeared = [this] { session_->deviceAppeared(); };

    // The tray icon and its menu are what the user has at start-up; the
    // window's controls wait for its first showing (makeWindow).
    buildFrame();
    buildTray(&services.shell);
    connect(Timer1, &TTimer::timeout, this, &TForm1::Timer1Timer);
}

// The window's controls, made as the window's design has them, then given
// what the session and shown_ hold; only then bound to the record and
// connected to their handlers, so that nothing they are given runs a handler
// again.
void TForm1::makeWindow()
{
    if (windowMade())
        return;
    buildWindow();
    showWhatIsShown();
    bindSettings(*this, session_->settings(), this, [this] { session_->settingsChanged(); });
    connectControls();
}

TForm1::~TForm1()
{
    // FormDestroy: the orderly end again, which does nothing after a close,
    // and the icon leaves the notification area.
    FormClose();
    delete TrayIcon;
    ComPort1->OnRxChar = nullptr;
    ComPort1->OnLineError = nullptr;
    portWatcher_->OnAppeared = nullptr;
}

void TForm1::connectControls()
{
    connect(Button_Stop, &QPushButton::clicked, this, [this] { runCommand([this] { Button_StopClick(); }); });
    connect(Button_Setup, &QPushButton::clicked, this, [this] { runCommand([this] { Button_SetupClick(); }); });
    connect(Button_Save, &QPushButton::clicked, this, [this] { runCommand([this] { Button_SaveClick(); }); });
    connect(Button_Default, &QPushButton::clicked, this, [this] { runCommand([this] { Button_DefaultClick(); }); });
    connect(Button_OK, &QPushButton::clicked, this, [this] { Button_OKClick(); });
    // A capture button takes the focus first, by mouse, key or screen reader
    // alike, so a number field that had it is left, and its rules run, before
    // the capture.
    // A click by the eyes waits for the head to hold still instead.
    eyeCapture_ = new TEyeCapture({{Button_TL, Spin_TLX, Spin_TLY},
                                   {Button_BR, Spin_BRX, Spin_BRY},
                                   {Button_Middle, Spin_MX, Spin_MY}},
                                  this);
    eyeCapture_->catchUp = [this] { session_->catchUp(); };
    const auto capture = [this](QPushButton* button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, button, handler] {
            button->setFocus(Qt::OtherFocusReason);
            if (eyeCapture_->clicked(button))
                return;
            runCommand([this, handler] { (this->*handler)(); });
        });
    };
    capture(Button_TL, &TForm1::Button_TLClick);
    capture(Button_BR, &TForm1::Button_BRClick);
    capture(Button_Middle, &TForm1::Button_MiddleClick);
    TabbedNotebook1->OnChange = [this](int NewTab, bool& AllowChange) { TabbedNotebook1Change(NewTab, AllowChange); };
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

bool TForm1::running() const
{
    return session_->running();
}

LinkState TForm1::linkState() const
{
    return session_->linkState();
}

PointerState TForm1::pointerState() const
{
    return session_->pointerState();
}

void TForm1::runCommand(const std::function<void()>& command)
{
    session_->command(command);
}
