// The main window's life cycle: start-up with its three branches, showing and
// hiding, the tray's way back, autostart, and the orderly end that every way
// out takes.
#include "app/Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>

#include <sys/stat.h>

#include "app/PortDescription.h"
#include "app/SettingsFile.h"
#include "app/TrayIcon.h"
#include "app/Unit1Texts.h"
#include "driver/DriverSession.h"
#include "platform/desktop/Autostart.h"
#include "platform/input/MouseEvent.h"
#include "platform/serial/PortMap.h"
#include "platform/serial/PortWatcher.h"
#include "platform/serial/TComPort.h"
#include "platform/tray/TrayHost.h"
#include "platform/widgets/Dialogs.h"

namespace {
const char* const NoPortsMessage = "Twój komputer nie posiada żadnych zainstalowanych portów COM!";
const char* const WelcomeMessage =
    "Witaj! Uruchamiasz ten driver po raz pierwszy. Dostosuj opcje do swoich potrzeb "
    "i kliknij \"Zapisz\" oraz \"Start\".";

// Something in the settings file's place that is no file (a folder, a FIFO)
// is not a first run: its load says what it is, and nothing overwrites it.
bool somethingThere(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}
} // namespace

void TForm1::FormCreate()
{
    designedFlags_ = windowFlags();
    fitToDesktop(trayHost_->present());
    connect(trayHost_, &TrayHost::presenceChanged, this, &TForm1::trayHostChanged);
    TrayIcon->AddToTray();
    try {
        const std::vector<PortEntry> ports = listPorts(ComPort1->portMapPath());
        addPorts(ports);
        choosePortEntry(-1); // nothing chosen until the file or the first run says

        if (ports.empty()) {
            session_->showNotRunning();
            shown_.fileButtonsEnabled = false;
            shown_.setupEnabled = false;
            if (windowMade()) {
                Button_Stop->setEnabled(false);
                Button_Default->setEnabled(false);
                Button_Save->setEnabled(false);
                Button_Setup->setEnabled(false);
            }
            dialogs_.ShowMessage(NoPortsMessage);
        } else if (somethingThere(settingsPath)) {
            settingsLines_ = loadSettingsFile(settingsPath);
            applySettingsLines();
            session_->startFromSettings(); // the start/stop button keeps its designed "&Stop"
        } else {
            ShowAndActivate(); // the run's first activation, which hides it again
            session_->showNotRunning();
            choosePortEntry(0);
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
    if (ended_)
        return; // a way out was taken while a box waited

    // Whether the program starts with the desktop, whatever failed before.
    setAutostartChecked(autostart_.exists());
}

// The port list, as the entries of CB_Ports: the entry's text is the COM name
// alone; which device it stands for is its tip, and what a screen reader adds
// to the name. Added to a box that has none, the first entry becomes the
// chosen one, as a box's first entry does.
void TForm1::addPorts(const std::vector<PortEntry>& ports)
{
    for (const PortEntry& p : ports) {
        const std::string device = portDescription(p.device);
        shown_.ports.emplace_back(p.name, device);
        if (windowMade()) {
            CB_Ports->addItem(QString::fromStdString(p.name));
            const QString text = QString::fromStdString(device);
            CB_Ports->setItemData(CB_Ports->count() - 1, text, Qt::ToolTipRole);
            CB_Ports->setItemData(CB_Ports->count() - 1, text, Qt::AccessibleDescriptionRole);
        } else if (shown_.portIndex < 0) {
            choosePortEntry(0);
        }
    }
}

// Whether the autostart box is checked; set from the program, a change runs
// its handler as the box's own change does.
bool TForm1::autostartChecked() const
{
    return windowMade() ? CB_Registry->isChecked() : shown_.autostart;
}

void TForm1::setAutostartChecked(bool on)
{
    if (windowMade()) {
        CB_Registry->setChecked(on);
        return;
    }
    if (shown_.autostart == on)
        return;
    shown_.autostart = on;
    CB_RegistryClick();
}

// A start-up step failed: the device is not running, and the start/stop
// button must say so and work once the cause is mended.
void TForm1::startUpFailed(const std::exception& e)
{
    session_->stop();
    dialogs_.ShowError(e.what());
}

void TForm1::ShowAndActivate()
{
    // A first activation that hides the window into the tray at once: shown
    // and hidden in the same moment, it is never put on the screen or laid
    // out for it.
    if (!activated_ && trayHost_->present()) {
        activated_ = true;
        FormActivate();
        return;
    }
    show();
    if (!activated_) {
        activated_ = true;
        FormActivate();
    }
}

void TForm1::FormActivate()
{
    hideToTray();
}

// The window and with it its taskbar entry go, but only into a notification
// area that is there to bring them back.
void TForm1::hideToTray()
{
    if (!trayHost_->present())
        return;
    hide();
    fitToDesktop(true);
}

// A notification area that appears changes nothing now: its icon shows, and
// the next "&OK" hides the window. One that goes takes the way back with it.
void TForm1::trayHostChanged(bool present)
{
    if (present || !isHidden() || ended_)
        return;
    fitToDesktop(false);
    TrayIconClick();
}

// The window of the design (a utility window with a close box alone) while a
// notification area can bring it back; without one a normal window that can
// be minimised, with a taskbar entry, so that it can always be reached. The
// kind changes only while the window is hidden, or before it is first shown.
void TForm1::fitToDesktop(bool trayPresent)
{
    const Qt::WindowFlags wanted =
        trayPresent ? designedFlags_
                    : (designedFlags_ & ~Qt::WindowType_Mask) | Qt::Window | Qt::WindowMinimizeButtonHint;
    if (windowFlags() != wanted && isHidden())
        setWindowFlags(wanted);
}

void TForm1::CB_RegistryClick()
{
    runCommand([this] {
        if (autostartChecked())
            autostart_.write(executablePath_);
        else
            autostart_.remove();
    });
}

void TForm1::FormClose()
{
    session_->end();
}

void TForm1::SessionEnding()
{
    session_->releaseHeldButtons(Release::OnEnd);
}

// By "Zakończ", the close box, a stop signal or the system.
void TForm1::closeEvent(QCloseEvent* e)
{
    FormClose();
    e->accept();
    ended_ = true;
    dialogs_.EndBoxes();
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

void TForm1::Button_OKClick()
{
    hideToTray();
}
