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
#include "app/Unit1Texts.h"
#include "platform/widgets/Dialogs.h"
#include "platform/serial/EComPort.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/serial/PortWatcher.h"
#include "platform/widgets/SpinEdit.h"
#include "platform/serial/TComPort.h"
#include "platform/widgets/TabbedNotebook.h"
#include "platform/tray/TrayHost.h"
#include "platform/widgets/WindowTimer.h"

TForm1::TForm1(Services services, QWidget* parent)
    : QWidget(parent), settingsPath(services.settingsPath),
      helpUrl(helpPageUrl(configuredHelpAddress(), services.executablePath)), dialogs_(services.dialogs),
      desktopUrls_(services.urls ? nullptr : std::make_unique<DesktopUrlOpener>()),
      urls_(services.urls ? *services.urls : *desktopUrls_), injector_(services.injector),
      autostart_(services.autostart), executablePath_(services.executablePath)
{
    ComPort1 = new TComPort(this);
    ComPort1->setPortMapPath(services.portMapPath);
    ComPort1->OnRxChar = [this](TComPort* sender, int count) { ComPort1RxChar(sender, count); };
    ComPort1->OnLineError = [this](const EComPort& e) { portFailed(e.what()); };
    portWatcher_ = new PortWatcher(this);
    portWatcher_->OnAppeared = [this] { deviceAppeared(); };
    trayHost_ = services.trayHost ? services.trayHost : new SystemTrayHost(this);

    Timer1 = new TTimer(this);
    Timer1->setInterval(2000);

    buildWindow();
    bindSettings(*this, settings_, this);
    buildTray(services.shell);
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
}

void TForm1::connectControls()
{
    connect(Timer1, &TTimer::timeout, this, &TForm1::Timer1Timer);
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
    return Button_Stop->text() == stopCaption();
}

void TForm1::runCommand(const std::function<void()>& command)
{
    try {
        command();
    } catch (const EComPort& e) {
        if (running())
            portFailed(e.what());
        else
            dialogs_.ShowError(e.what());
    } catch (const std::exception& e) {
        dialogs_.ShowError(e.what());
    }
}
