#pragma once
// The main window: its controls, which hold the settings, and the view of the
// driver session (driver/DriverSession.h), which does what the driver does. The
// window shows what the session tells it and hands it each command.
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/SettingsTable.h"
#include "device/Link.h"
#include "driver/SessionView.h"
#include "driver/SettingsRecord.h"
#include "pointer/PointerControl.h"

class AfterEvent;
class DriverSession;
class QtNoticeWakeup;

class AutostartStore;
struct LinkParts;
struct NodeIdentity;
struct PortEntry;
class NotificationArea;
class PortWatcher;
class TrayHost;
class QAction;
class TPopupMenu;
class TTrayIcon;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class TTimer;
class Dialogs;
class MouseInjector;
class TComPort;
class TEyeCapture;
class TPositionLabel;
class TSpinEdit;
class TTabbedNotebook;
class UrlOpener;

// The controls that hold the settings come from SettingsControls, so that the
// settings table can name them.
class TForm1 : public QWidget, public SettingsControls, private SessionView {
    Q_OBJECT

public:
    struct Services {
        Dialogs& dialogs;
        MouseInjector& injector;
        AutostartStore& autostart;
        std::string executablePath; // what the autostart entry starts
        std::string portMapPath;    // where COM names are resolved to device nodes
        std::string settingsPath;   // the settings file beside the executable
        // Made by the program entry, or by a test that plays them.
        NotificationArea& shell; // the notification area the icon goes into
        UrlOpener& urls;         // what opens the help page
        TrayHost& trayHost;      // whether that area has a host
        LinkParts& link;         // the port, the device watcher, the watchdog timer
    };

    explicit TForm1(Services services, QWidget* parent = nullptr);
    ~TForm1() override;

    // The start-up sequence, run once before the window is first shown.
    void FormCreate();
    // Shows the window, which becomes the active one; its first activation
    // in a run hides it again (FormActivate), so the program runs from the
    // tray. The program entry calls it after FormCreate.
    void ShowAndActivate();
    void FormActivate();
    void CB_RegistryClick();
    // The orderly end, whatever asked for it: the buttons the eyes hold are
    // let go, then the port is closed. Nothing is sent, nothing is saved.
    void FormClose();
    // The window was closed: the event loop is to end, or not to start.
    bool ended() const { return ended_; }
    // The session is about to end (it may still be cancelled): let go of the
    // buttons the eyes hold.
    void SessionEnding();

    // Commands and events of the device link.
    void Button_StopClick();
    void Button_SetupClick();
    void Timer1Timer();
    void ComPort1RxChar(TComPort* Sender, int Count);
    void CB_PortsChange();
    bool running() const;

    // The settings file.
    void applySettingsLines();
    void Button_SaveClick();
    void Button_DefaultClick();
    const std::string settingsPath;

    // Mode switches and the corner rules of the number fields.
    void RB_Mode1Click();
    void RB_Mode2Click();
    void Spin_XCornerExit();
    void Spin_YCornerExit();
    void Button_OKClick();
    void TrayIconClick();
    void Configure1Click();
    void Terminate1Click();

    // The capture buttons: the head position shown now becomes a corner or
    // the centre.
    void Button_TLClick();
    void Button_BRClick();
    void Button_MiddleClick();
    // Before the shown page changes; the help page opens in the browser
    // instead of being shown.
    void TabbedNotebook1Change(int NewTab, bool& AllowChange);
    // The help page's address.
    const QUrl helpUrl;

    // The settings as the pointer control reads them, at the moment of use.
    PointerSettings pointerSettings() const;

    // Told of each sensor frame, after its labels are set and before the move.
    std::function<void(int32_t, int32_t, int32_t, int32_t)> onSensorFrame;

    // Program-wide state, as the device link and pointer control leave it.
    LinkState linkState() const;
    PointerState pointerState() const;

    // Controls, named as in the window's design. Made when the window is
    // first shown (makeWindow); null until then, while the settings live in
    // the session's record and what the window shows in shown_.
    TTabbedNotebook* TabbedNotebook1 = nullptr;
    QPushButton* Button_TL = nullptr;
    QPushButton* Button_BR = nullptr;
    TPositionLabel* XLabel = nullptr;
    TPositionLabel* YLabel = nullptr;
    QCheckBox* RB_Left = nullptr;
    QCheckBox* RB_Right = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QPushButton* Button_Middle = nullptr;
    QPushButton* Button_Setup = nullptr;
    QLabel* Label_FWVERSION = nullptr;
    QPushButton* Button_Stop = nullptr;
    QPushButton* Button_Default = nullptr;
    QPushButton* Button_Save = nullptr;
    QPushButton* Button_OK = nullptr;
    QCheckBox* CB_Registry = nullptr;
    TTimer* Timer1 = nullptr; // the handshake's watchdog
    TComPort* ComPort1 = nullptr;
    TTrayIcon* TrayIcon = nullptr;
    TPopupMenu* TrayMenu = nullptr;
    QAction* Configure1 = nullptr;
    QAction* Terminate1 = nullptr;

    // The window's first showing makes its controls (makeWindow) and
    // completes them (see whenFirstShown).
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend struct TForm1Probe; // the tests' narrow way in

    // buildWindow's parts, in the order it makes them. What measures text or
    // draws a picture is handed to `later`, which runs it at the window's
    // first showing (whenFirstShown).
    using Later = std::function<void(std::function<void()>)>;
    void makeWindow();
    bool windowMade() const { return TabbedNotebook1 != nullptr; }
    void buildFrame();
    void buildWindow();
    void buildNotebook();
    void buildCalibrationPage(QWidget* page, const Later& later);
    void buildModePage(QWidget* page, const Later& later);
    void buildOptionsPage(QWidget* page, const Later& later);
    void buildAboutPage(QWidget* page, const Later& later);
    void buildButtons();
    void buildFocusOrder();
    void buildTray(NotificationArea* shell);
    void showWhatIsShown();
    void whenFirstShown(std::function<void()> step);
    void startUpFailed(const std::exception& e);
    void connectControls();
    // The port list, the chosen entry and the mode, on the controls once
    // they are made, else as the controls would have them, with what their
    // changes run.
    void addPorts(const std::vector<PortEntry>& ports);
    std::vector<std::string> portNames() const;
    void choosePortEntry(int index);
    void chooseMode(int mode);
    void setNumber(const Setting& s, int32_t value);
    bool autostartChecked() const;
    void setAutostartChecked(bool on);
    void hideToTray();
    void trayHostChanged(bool present);
    void fitToDesktop(bool trayPresent);
    void cornerRule(TSpinEdit* topLeft, TSpinEdit* bottomRight, const char* message);
    void capture(TSpinEdit* x, TSpinEdit* y);
    // Runs a command under the session's policy: its failure is shown in an
    // error box, and a port failure while the link runs stops the link.
    void runCommand(const std::function<void()>& command);

    // SessionView
    void showRunState(bool running) override;
    void showStopped() override;
    void showSetupRunning() override;
    void showHandshakeComplete() override;
    void showVersion(const std::string& version) override;
    void showIndicators(const IndicatorChange& change) override;
    void showHeadPosition(const HeadLabels& labels, const SensorReadings& readings) override;
    void eyePressInjected() override;
    void showError(const std::string& message) override;
    void showMessage(const std::string& message) override;
    void bringUp() override;

    std::vector<std::string> settingsLines_ = std::vector<std::string>(settingsLineCount);

    // What the window's controls show, besides the settings, kept while they
    // are not made and given to them when they are. The values are those of
    // the window's design.
    struct Shown {
        bool running = true; // the start/stop button's caption
        bool setupEnabled = false;
        bool capturesEnabled = false;        // Button_TL, Button_BR, Button_Middle
        bool handshakeNumbersEnabled = true; // TB_LoopDelay, TB_EyeDelay
        bool portsEnabled = true;
        bool fileButtonsEnabled = true; // Button_Stop, Button_Default, Button_Save
        std::string version = "(N/A)";
        bool leftEye = false;
        bool rightEye = false;
        bool headShown = false; // the position labels show "(N/A)" until a frame comes
        HeadLabels head;
        bool autostart = false;
        std::vector<std::pair<std::string, std::string>> ports; // each entry's name and device
        int portIndex = -1;
    } shown_;

    Dialogs& dialogs_;
    UrlOpener& urls_;
    MouseInjector& injector_;
    AutostartStore& autostart_;
    const std::string executablePath_;
    TrayHost* trayHost_ = nullptr;
    PortWatcher* portWatcher_ = nullptr;
    class ComPortLine;
    class TimerWatchdog;
    class WatcherReturn;
    std::unique_ptr<ComPortLine> line_;       // the session's port: ComPort1
    std::unique_ptr<TimerWatchdog> watchdog_; // the session's watchdog: Timer1
    std::unique_ptr<WatcherReturn> return_;   // the session's device return: portWatcher_
    std::unique_ptr<AfterEvent> afterEvent_;
    std::unique_ptr<QtNoticeWakeup> noticeWakeup_; // the report stream's notices to this thread
    std::unique_ptr<DriverSession> session_;
    TEyeCapture* eyeCapture_ = nullptr; // captures clicked by the eyes
    bool activated_ = false;
    bool seenActive_ = false; // the user has had the window, shown and active
    bool ended_ = false;
    Qt::WindowFlags designedFlags_; // the utility window of the design, taken at FormCreate
    std::vector<std::function<void()>> untilShown_;
};
