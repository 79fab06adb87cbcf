#pragma once
// The main window: its controls, the device link commands and the routing of
// received bytes.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "device/Link.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class Dialogs;
class TComPort;

class TForm1 : public QWidget, private HandshakeEvents, private ReportSink {
    Q_OBJECT

public:
    struct Services {
        Dialogs& dialogs;
        std::string portMapPath; // where COM names are resolved to device nodes
    };

    explicit TForm1(Services services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Start-up: fills the port list and selects its first entry.
    void FormCreate();

    // Commands and events of the device link.
    void Button_StopClick();
    void Button_SetupClick();
    void Timer1Timer();
    void ComPort1RxChar(TComPort* Sender, int Count);
    void CB_PortsChange();

    bool running() const;

    // Receivers of the report stream's records, in stream order.
    std::function<void(int32_t, int32_t, int32_t, int32_t)> onSensorFrame;
    std::function<void(uint8_t, uint8_t)> onEyeRecord;

    // Program-wide link state.
    LinkState link;

    // Controls, named as in the window's design.
    QTabWidget* TabbedNotebook1 = nullptr;
    QPushButton* Button_TL = nullptr;
    QPushButton* Button_BR = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QPushButton* Button_Middle = nullptr;
    QSlider* TB_LoopDelay = nullptr;
    QSlider* TB_EyeDelay = nullptr;
    QComboBox* CB_Ports = nullptr;
    QPushButton* Button_Setup = nullptr;
    QLabel* Label_FWVERSION = nullptr;
    QPushButton* Button_Stop = nullptr;
    QTimer* Timer1 = nullptr;
    TComPort* ComPort1 = nullptr;

private:
    void buildWindow();
    void stopLink();
    void forceStop();
    void linkFailed(const std::string& message);
    void runRequestedRestart();
    // Runs a command of the link; a port failure while the link runs stops it.
    void runLinkCommand(const std::function<void()>& command);

    // HandshakeEvents
    void showVersion(uint8_t version) override;
    HandshakeParameters parameters() override;
    void handshakeComplete() override;
    // ReportSink
    void sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4) override;
    void eyeRecord(uint8_t tag, uint8_t value) override;
    void restartRecord() override;

    Dialogs& dialogs_;
    bool restartRequested_ = false;
    bool restartQueued_ = false;
    bool failureShowing_ = false;
};
