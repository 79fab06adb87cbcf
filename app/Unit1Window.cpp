// The main window's controls and their places on the pages.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>

#include <QAction>
#include <QMenu>
#include <QPainter>

#include "app/TrayIcon.h"
#include "app/Unit1.h"
#include "platform/SpinEdit.h"

namespace {
// The program's icon: a head seen from the front, its eyes open.
QIcon programIcon()
{
    QPixmap image(32, 32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 128), 2));
    p.setBrush(QColor(255, 224, 160));
    p.drawEllipse(QRectF(5, 2, 22, 28));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 128));
    p.drawEllipse(QRectF(10, 11, 4, 4));
    p.drawEllipse(QRectF(18, 11, 4, 4));
    p.setPen(QPen(QColor(0, 0, 128), 2));
    p.drawLine(QPointF(12, 22), QPointF(20, 22));
    return QIcon(image);
}

QLabel* makeLabel(QWidget* parent, const QString& text, int x, int y)
{
    auto* l = new QLabel(text, parent);
    l->move(x, y);
    return l;
}

// A slider of the settings table, with its label at (labelX, labelY).
QSlider* makeSlider(QWidget* parent, const Setting& setting, int labelX, int labelY, QRect place)
{
    makeLabel(parent, QString::fromUtf8(setting.label), labelX, labelY);
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromUtf8(setting.name));
    s->setRange(setting.min, setting.max);
    s->setValue(setting.initial);
    s->setSingleStep(setting.step);
    s->setPageStep(setting.pageStep);
    s->setTickInterval(setting.tick);
    s->setTickPosition(QSlider::TicksBelow);
    s->setToolTip(QString::fromUtf8(setting.hint));
    s->setGeometry(place);
    return s;
}


// A number field of the settings table.
TSpinEdit* makeSpin(QWidget* parent, const Setting& setting, QRect place)
{
    auto* s = new TSpinEdit(parent);
    s->setObjectName(QString::fromUtf8(setting.name));
    s->setMinValue(setting.min);
    s->setMaxValue(setting.max);
    s->setMaxLength(setting.maxLength);
    s->setValue(setting.initial);
    s->setGeometry(place);
    return s;
}

QPushButton* makeButton(QWidget* parent, const QString& caption, const QString& hint, QRect place)
{
    auto* b = new QPushButton(caption, parent);
    b->setToolTip(hint);
    b->setGeometry(place);
    return b;
}
} // namespace

void TForm1::buildTray(NotificationArea* shell)
{
    TrayMenu = new TPopupMenu(this);
    Configure1 = TrayMenu->Add(QStringLiteral("Opcje"), [this](QObject*) { Configure1Click(); });
    TrayMenu->Menu().addSeparator();
    Terminate1 = TrayMenu->Add(QStringLiteral("Zakończ"), [this](QObject*) { Terminate1Click(); });
    TrayMenu->Menu().setDefaultAction(Configure1); // shown in bold

    TrayIcon = shell ? new TTrayIcon(this, *shell) : new TTrayIcon(this);
    TrayIcon->Icon(TIcon(windowIcon()));
    TrayIcon->Tip(QStringLiteral("Nalvero driver"));
    TrayIcon->PopupMenu(TrayMenu);
    TrayIcon->OnClick = [this](QObject*) { TrayIconClick(); };
}

void TForm1::buildWindow()
{
    setWindowTitle(QStringLiteral("Nalvero driver (v. 1.3)"));
    setWindowIcon(programIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(329, 276);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);

    TabbedNotebook1 = new QTabWidget(this);
    TabbedNotebook1->setGeometry(4, 4, 321, 232);
    // All five page tabs in view at once, as in the window's design.
    TabbedNotebook1->tabBar()->setUsesScrollButtons(false);
    QFont tabFont = font;
    tabFont.setPointSize(7);
    TabbedNotebook1->tabBar()->setFont(tabFont);

    // Calibration: the window's corners and what the head does now.
    auto* calibration = new QWidget;
    auto* frame1 = new QGroupBox(calibration);
    frame1->setGeometry(6, 4, 303, 100);
    makeLabel(frame1, QStringLiteral("Górny - lewy róg"), 8, 6);
    makeLabel(frame1, QStringLiteral("X:"), 8, 28);
    Spin_TLX = makeSpin(frame1, settingNamed("Spin_TLX"), {22, 24, 70, 22});
    makeLabel(frame1, QStringLiteral("Y:"), 100, 28);
    Spin_TLY = makeSpin(frame1, settingNamed("Spin_TLY"), {114, 24, 70, 22});
    Button_TL = makeButton(frame1, QStringLiteral("Ustaw G&L"),
                           QStringLiteral("Ustaw obecną pozycję głowy jako Górny - Lewy róg"), {210, 22, 84, 25});
    makeLabel(frame1, QStringLiteral("Dolny - prawy róg"), 8, 52);
    makeLabel(frame1, QStringLiteral("X:"), 8, 74);
    Spin_BRX = makeSpin(frame1, settingNamed("Spin_BRX"), {22, 70, 70, 22});
    makeLabel(frame1, QStringLiteral("Y:"), 100, 74);
    Spin_BRY = makeSpin(frame1, settingNamed("Spin_BRY"), {114, 70, 70, 22});
    Button_BR = makeButton(frame1, QStringLiteral("Ustaw D&P"),
                           QStringLiteral("Ustaw obecną pozycję głowy jako Dolny - Prawy róg"), {210, 68, 84, 25});
    auto* frame2 = new QGroupBox(calibration);
    frame2->setGeometry(6, 108, 303, 92);
    makeLabel(frame2, QStringLiteral("Obecna pozycja głowy:"), 8, 6);
    makeLabel(frame2, QStringLiteral("X:"), 8, 26);
    XLabel = makeLabel(frame2, QStringLiteral("(N/A)"), 22, 26);
    XLabel->setMinimumWidth(60);
    makeLabel(frame2, QStringLiteral("Y:"), 100, 26);
    YLabel = makeLabel(frame2, QStringLiteral("(N/A)"), 114, 26);
    YLabel->setMinimumWidth(60);
    makeLabel(frame2, QStringLiteral("Lewe oko"), 8, 56);
    RB_Left = new QCheckBox(frame2);
    RB_Left->move(70, 54);
    makeLabel(frame2, QStringLiteral("Prawe oko"), 120, 56);
    RB_Right = new QCheckBox(frame2);
    RB_Right->move(186, 54);
    TabbedNotebook1->addTab(calibration, QStringLiteral("&Kalibracja"));

    // Mode: the two modes' settings share one place.
    auto* mode = new QWidget;
    RB_Mode1 = new QRadioButton(QStringLiteral("Tryb I (&Pozycja)"), mode);
    RB_Mode1->setGeometry(8, 6, 200, 20);
    RB_Mode1->setChecked(true);
    RB_Mode2 = new QRadioButton(QStringLiteral("Tryb II (Ki&erunek)"), mode);
    RB_Mode2->setGeometry(8, 28, 200, 20);
    GroupBox1 = new QGroupBox(QStringLiteral("Ustawienia Trybu I"), mode);
    GroupBox1->setGeometry(6, 52, 303, 148);
    TB_Smooth = makeSlider(GroupBox1, settingNamed("TB_Smooth"), 8, 24, {8, 40, 286, 32});
    GroupBox2 = new QGroupBox(QStringLiteral("Ustawienia Trybu II"), mode);
    GroupBox2->setGeometry(6, 52, 303, 148);
    makeLabel(GroupBox2, QStringLiteral("Środek:"), 8, 24);
    makeLabel(GroupBox2, QStringLiteral("X:"), 60, 24);
    Spin_MX = makeSpin(GroupBox2, settingNamed("Spin_MX"), {74, 20, 60, 22});
    makeLabel(GroupBox2, QStringLiteral("Y:"), 140, 24);
    Spin_MY = makeSpin(GroupBox2, settingNamed("Spin_MY"), {154, 20, 60, 22});
    Button_Middle = makeButton(GroupBox2, QStringLiteral("Ustaw Ś&R"),
                               QStringLiteral("Ustaw obecną pozycję głowy jako punkt środkowy"), {222, 18, 74, 25});
    TB_Idle = makeSlider(GroupBox2, settingNamed("TB_Idle"), 8, 52, {118, 48, 176, 32});
    TB_Speed = makeSlider(GroupBox2, settingNamed("TB_Speed"), 8, 96, {118, 92, 176, 32});
    GroupBox2->hide();
    TabbedNotebook1->addTab(mode, QStringLiteral("&Tryb"));

    // Options: what the device is told at setup, and the port.
    auto* options = new QWidget;
    TB_LoopDelay = makeSlider(options, settingNamed("TB_LoopDelay"), 8, 10, {8, 26, 296, 32});
    TB_EyeDelay = makeSlider(options, settingNamed("TB_EyeDelay"), 8, 64, {8, 80, 296, 32});
    makeLabel(options, QString::fromUtf8(settingNamed("CB_Ports").label), 8, 122);
    CB_Ports = new QComboBox(options);
    CB_Ports->setEditable(true); // the typed text is shown, but only the selected entry counts
    CB_Ports->setInsertPolicy(QComboBox::NoInsert);
    CB_Ports->setGeometry(8, 138, 150, 24);
    Button_Setup = makeButton(options, QStringLiteral("&Ustaw"), {}, {214, 138, 80, 25});
    TabbedNotebook1->addTab(options, QStringLiteral("Op&cje"));

    TabbedNotebook1->addTab(new QWidget, QStringLiteral("Po&moc"));

    // About.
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
    CB_Registry = new QCheckBox(QStringLiteral("Autostart"), about);
    CB_Registry->setToolTip(QStringLiteral("Program włączany automatycznie podczas startu systemu Windows."));
    CB_Registry->move(8, 170);
    TabbedNotebook1->addTab(about, QStringLiteral("O Pro&gramie"));

    Button_Stop = makeButton(this, QStringLiteral("&Stop"), {}, {4, 244, 75, 25});
    Button_Default = makeButton(this, QStringLiteral("&Domyślne"), {}, {88, 244, 75, 25});
    Button_Save = makeButton(this, QStringLiteral("&Zapisz"), {}, {168, 244, 75, 25});
    Button_OK = makeButton(this, QStringLiteral("&OK"), {}, {250, 244, 75, 25});

    for (QWidget* w : std::initializer_list<QWidget*>{Button_TL, Button_BR, Button_Middle, Button_Setup, RB_Left,
                                                      RB_Right})
        w->setEnabled(false);

    // Tab order: the buttons beneath, the pages, then start/stop; within the
    // pages as they are read.
    setTabOrder(Button_OK, Button_Save);
    setTabOrder(Button_Save, Button_Default);
    setTabOrder(Button_Default, TabbedNotebook1);
    setTabOrder(TabbedNotebook1, Button_Stop);
    setTabOrder(Button_TL, Button_BR);
    setTabOrder(Button_BR, Spin_TLX);
    setTabOrder(Spin_TLX, Spin_TLY);
    setTabOrder(Spin_TLY, Spin_BRX);
    setTabOrder(Spin_BRX, Spin_BRY);
    setTabOrder(RB_Mode1, RB_Mode2);
    setTabOrder(RB_Mode2, Button_Middle);
    setTabOrder(Button_Middle, Spin_MX);
    setTabOrder(Spin_MX, Spin_MY);
    setTabOrder(Spin_MY, TB_Idle);
    setTabOrder(TB_Idle, TB_Speed);
    setTabOrder(TB_Speed, TB_Smooth);
    setTabOrder(TB_LoopDelay, TB_EyeDelay);
    setTabOrder(TB_EyeDelay, CB_Ports);
    setTabOrder(CB_Ports, Button_Setup);
    setTabOrder(Button_Setup, CB_Registry);
}
