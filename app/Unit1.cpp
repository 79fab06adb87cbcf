#include "app/Unit1.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include "platform/Dialogs.h"
#include "platform/EComPort.h"
#include "platform/TComPort.h"

namespace {
const QString StopCaption = QStringLiteral("&Stop");
const QString StartCaption = QStringLiteral("&Start");
const char* const NoAnswerMessage = "Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie.";

QSlider* makeSlider(QWidget* page, int min, int max, int position, int step, int pageStep, int tick,
                    const QString& hint)
{
    auto* s = new QSlider(Qt::Horizontal, page);
    s->setRange(min, max);
    s->setValue(position);
    s->setSingleStep(step);
    s->setPageStep(pageStep);
    s->setTickInterval(tick);
    s->setTickPosition(QSlider::TicksBelow);
    s->setToolTip(hint);
    return s;
}

QLabel* makeLabel(QWidget* parent, const QString& text, int x, int y)
{
    auto* l = new QLabel(text, parent);
    l->move(x, y);
    return l;
}
} // namespace

TForm1::TForm1(Services services, QWidget* parent) : QWidget(parent), dialogs_(services.dialogs)
{
    ComPort1 = new TComPort(this);
    ComPort1->setPortMapPath(services.portMapPath);
    ComPort1->OnRxChar = [this](TComPort* sender, int count) { ComPort1RxChar(sender, count); };
    ComPort1->OnLineError = [this](const EComPort& e) { linkFailed(e.what()); };

    Timer1 = new QTimer(this);
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

    buildWindow();
}

TForm1::~TForm1()
{
    ComPort1->OnRxChar = nullptr;
    ComPort1->OnLineError = nullptr;
}

void TForm1::buildWindow()
{
    setWindowTitle(QStringLiteral("Nalvero driver (v. 1.3)"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(329, 276);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);

    TabbedNotebook1 = new QTabWidget(this);
    TabbedNotebook1->setGeometry(4, 4, 321, 232);

    // Calibration page.
    auto* calibration = new QWidget;
    auto* frame1 = new QGroupBox(calibration);
    frame1->setGeometry(6, 6, 300, 96);
    makeLabel(frame1, QStringLiteral("Górny - lewy róg"), 8, 12);
    Button_TL = new QPushButton(QStringLiteral("Ustaw G&L"), frame1);
    Button_TL->setGeometry(210, 26, 80, 24);
    Button_TL->setToolTip(QStringLiteral("Ustaw obecną pozycję głowy jako Górny - Lewy róg"));
    makeLabel(frame1, QStringLiteral("Dolny - prawy róg"), 8, 52);
    Button_BR = new QPushButton(QStringLiteral("Ustaw D&P"), frame1);
    Button_BR->setGeometry(210, 66, 80, 24);
    Button_BR->setToolTip(QStringLiteral("Ustaw obecną pozycję głowy jako Dolny - Prawy róg"));
    TabbedNotebook1->addTab(calibration, QStringLiteral("&Kalibracja"));

    // Mode page: the settings groups of the two modes share one place.
    auto* mode = new QWidget;
    GroupBox1 = new QGroupBox(QStringLiteral("Ustawienia Trybu I"), mode);
    GroupBox1->setGeometry(6, 60, 300, 130);
    GroupBox2 = new QGroupBox(QStringLiteral("Ustawienia Trybu II"), mode);
    GroupBox2->setGeometry(6, 60, 300, 130);
    makeLabel(GroupBox2, QStringLiteral("Środek:"), 8, 22);
    Button_Middle = new QPushButton(QStringLiteral("Ustaw Ś&R"), GroupBox2);
    Button_Middle->setGeometry(210, 18, 80, 24);
    Button_Middle->setToolTip(QStringLiteral("Ustaw obecną pozycję głowy jako punkt środkowy"));
    GroupBox2->hide();
    TabbedNotebook1->addTab(mode, QStringLiteral("&Tryb"));

    // Options page.
    auto* options = new QWidget;
    makeLabel(options, QStringLiteral("Częstotliwość:"), 8, 10);
    TB_LoopDelay = makeSlider(options, 1, 51, 26, 1, 4, 5, QStringLiteral("Mała ..... Duża"));
    TB_LoopDelay->setGeometry(8, 26, 296, 32);
    makeLabel(options, QStringLiteral("Czas mrugania:"), 8, 64);
    TB_EyeDelay = makeSlider(options, 1, 250, 125, 2, 8, 25, QStringLiteral("Krótki ..... Długi"));
    TB_EyeDelay->setGeometry(8, 80, 296, 32);
    makeLabel(options, QStringLiteral("Port szeregowy:"), 8, 122);
    CB_Ports = new QComboBox(options);
    CB_Ports->setEditable(true); // the typed text is shown but only the selected entry counts
    CB_Ports->setInsertPolicy(QComboBox::NoInsert);
    CB_Ports->setGeometry(8, 138, 150, 24);
    connect(CB_Ports, &QComboBox::currentIndexChanged, this, [this] { CB_PortsChange(); });
    connect(CB_Ports, &QComboBox::editTextChanged, this, [this] { CB_PortsChange(); });
    Button_Setup = new QPushButton(QStringLiteral("&Ustaw"), options);
    Button_Setup->setGeometry(214, 138, 80, 24);
    TabbedNotebook1->addTab(options, QStringLiteral("Op&cje"));

    TabbedNotebook1->addTab(new QWidget, QStringLiteral("Po&moc"));

    // About page.
    auto* about = new QWidget;
    auto* name = makeLabel(about, QStringLiteral("NALVERO"), 8, 8);
    QFont big(QStringLiteral("serif"));
    big.setPixelSize(24);
    name->setFont(big);
    auto* version = makeLabel(about, QStringLiteral("Wersja sterownika: 1.3"), 8, 44);
    QFont italic = version->font();
    italic.setItalic(true);
    version->setFont(italic);
    makeLabel(about, QStringLiteral("wersja układu:"), 8, 66);
    Label_FWVERSION = makeLabel(about, QStringLiteral("(N/A)"), 100, 66);
    Label_FWVERSION->setMinimumWidth(60);
    TabbedNotebook1->addTab(about, QStringLiteral("O Pro&gramie"));

    Button_Stop = new QPushButton(StopCaption, this);
    Button_Stop->setGeometry(4, 244, 75, 25);

    connect(Button_Stop, &QPushButton::clicked, this, [this] { runLinkCommand([this] { Button_StopClick(); }); });
    connect(Button_Setup, &QPushButton::clicked, this, [this] { runLinkCommand([this] { Button_SetupClick(); }); });

    for (QWidget* w : {static_cast<QWidget*>(Button_TL), static_cast<QWidget*>(Button_BR),
                       static_cast<QWidget*>(Button_Middle), static_cast<QWidget*>(Button_Setup)})
        w->setEnabled(false);
}

void TForm1::FormCreate()
{
    try {
        const std::vector<std::string> ports = ComPort1->PortList();
        for (const std::string& p : ports)
            CB_Ports->addItem(QString::fromStdString(p));
        Button_Stop->setText(StartCaption);
        if (!ports.empty())
            CB_Ports->setCurrentIndex(0);
    } catch (const std::exception& e) {
        Button_Stop->setText(StartCaption);
        dialogs_.ShowError(e.what());
    }
}

bool TForm1::running() const
{
    return Button_Stop->text() == StopCaption;
}

void TForm1::runLinkCommand(const std::function<void()>& command)
{
    try {
        command();
    } catch (const std::exception& e) {
        if (running())
            linkFailed(e.what());
        else
            dialogs_.ShowError(e.what());
    }
}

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
        // Closing a failed port: it is gone either way.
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
}

// A failure of the port while the link runs: stop once, report once, after the
// current event has been handled.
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
    runLinkCommand([this] { Button_StopClick(); });
    Timer1->stop(); // fires at most once per setup, even when the stop failed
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
    runLinkCommand([this] { Button_SetupClick(); });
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

void TForm1::sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4)
{
    if (onSensorFrame)
        onSensorFrame(s1, s2, s3, s4);
}

void TForm1::eyeRecord(uint8_t tag, uint8_t value)
{
    if (onEyeRecord)
        onEyeRecord(tag, value);
}

void TForm1::restartRecord()
{
    restartRequested_ = true;
}
