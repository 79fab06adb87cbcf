// The main window's controls, their places on the pages, the names a screen
// reader gives them and the focus order; and the window's own handlers: the
// first showing and the help page.
#include <QAccessibleWidget>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabBar>

#include <algorithm>

#include "app/PositionLabel.h"
#include "app/ProgramIcon.h"
#include "app/TrayIcon.h"
#include "app/Unit1.h"

#include "app/Unit1Texts.h"
#include "driver/DriverSession.h"
#include "driver/QtParts.h"
#include "platform/desktop/Activation.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/desktop/TaskbarEntry.h"
#include "platform/widgets/Accessible.h"
#include "platform/widgets/Centring.h"
#include "platform/widgets/ComboBox.h"
#include "platform/widgets/FixedFrame.h"
#include "platform/widgets/SpinEdit.h"
#include "platform/widgets/TabbedNotebook.h"

namespace {

constexpr int HelpPage = 3; // "Po&moc": opens the help page, never shown

// The page tabs with less room beside their captions than the style gives:
// in the window's font all five fit the notebook's width.
class CompactTabsStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        if (metric == PM_TabBarTabHSpace)
            return std::max(8, value / 2);
        return value;
    }
};

// Runs a step when the window is first shown: TForm1::Later, for the helpers
// outside the form.
using Later = std::function<void(std::function<void()>)>;

QLabel* makeLabel(QWidget* parent, const QString& text, int x, int y)
{
    auto* l = new QLabel(text, parent);
    l->move(x, y);
    return l;
}

// A slider of the settings table, with its label at (labelX, labelY), which
// names it.
QSlider* makeSlider(QWidget* parent, const Setting& setting, int labelX, int labelY, QRect place)
{
    QLabel* label = makeLabel(parent, QString::fromUtf8(setting.label), labelX, labelY);
    auto* s = new QSlider(Qt::Horizontal, parent);
    label->setBuddy(s);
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

// A number field of the settings table; a screen reader hears its text box by
// what it holds, such as "Górny - lewy róg, X". The text box is made, and so
// named, when the window is first shown.
TSpinEdit* makeSpin(QWidget* parent, const Setting& setting, QRect place, const QString& spokenName, const Later& later)
{
    auto* s = new TSpinEdit(parent);
    s->setObjectName(QString::fromUtf8(setting.name));
    s->setMinValue(setting.min);
    s->setMaxValue(setting.max);
    s->setMaxLength(setting.maxLength);
    s->setValue(setting.initial);
    s->setGeometry(place);
    later([s, spokenName] { s->lineEdit()->setAccessibleName(spokenName); });
    return s;
}

// The X and Y fields of one point, each after its "X:" or "Y:".
std::pair<TSpinEdit*, TSpinEdit*> makePoint(QWidget* parent, const Setting& x, const Setting& y, const QString& point,
                                            int left, int top, int width, const Later& later)
{
    const auto field = [&](const Setting& setting, const QString& axis, int at) {
        QLabel* label = makeLabel(parent, axis + QStringLiteral(":"), at, top + 4);
        TSpinEdit* spin =
            makeSpin(parent, setting, {at + 14, top, width, 22}, point + QStringLiteral(", ") + axis, later);
        later([label, spin] { label->setBuddy(spin->lineEdit()); });
        return spin;
    };
    return {field(x, QStringLiteral("X"), left), field(y, QStringLiteral("Y"), left + width + 22)};
}

QPushButton* makeButton(QWidget* parent, const QString& caption, const QString& hint, QRect place)
{
    auto* b = new QPushButton(caption, parent);
    b->setToolTip(hint);
    b->setGeometry(place);
    return b;
}

// An indicator check box named by the label before it, and placed after the
// label's text once that is measured, when the window is first shown.
QCheckBox* makeIndicator(QWidget* parent, const QString& name, int x, int y, const Later& later)
{
    QLabel* label = makeLabel(parent, name, x, y + 2);
    auto* box = new QCheckBox(parent);
    later([label, box, x, y] { box->move(x + label->sizeHint().width() + 8, y); });
    label->setBuddy(box);
    return box;
}

} // namespace

// What lays out or measures text waits for the window to be first shown: text
// boxes, group box titles, label sizes and pictures. With them come the fonts,
// the text shaper and their memory, which a window that starts in the tray
// need not have.
void TForm1::whenFirstShown(std::function<void()> step)
{
    untilShown_.push_back(std::move(step));
}

void TForm1::setVisible(bool visible)
{
    if (visible)
        makeWindow();
    if (visible && !untilShown_.empty()) {
        const auto steps = std::move(untilShown_);
        untilShown_.clear();
        for (const auto& step : steps)
            step();
    }
    const bool mapping = visible && isHidden();
    QWidget::setVisible(visible);
    if (mapping)
        askForTaskbarEntry(this);
    // In the tray no label is drawn: the frames are shown (to the capture
    // and the labels' text) once a second, not twenty times.
    noticeWakeup_->setInterval(visible ? QtNoticeWakeup::shownIntervalMs : QtNoticeWakeup::hiddenIntervalMs);
}

void TForm1::buildTray(NotificationArea* shell)
{
    TrayMenu = new TPopupMenu(this);
    Configure1 = TrayMenu->Add(QStringLiteral("Opcje"), [this](QObject*) { Configure1Click(); });
    TrayMenu->Menu().addSeparator();
    Terminate1 = TrayMenu->Add(QStringLiteral("Zakończ"), [this](QObject*) { Terminate1Click(); });
    TrayMenu->Menu().setDefaultAction(Configure1); // shown in bold

    TrayIcon = new TTrayIcon(this, *shell);
    TrayIcon->Icon(TIcon(windowIcon()));
    TrayIcon->Tip(QStringLiteral("Nalvero driver"));
    TrayIcon->PopupMenu(TrayMenu);
    TrayIcon->OnClick = [this](QObject*) {
        // On Wayland the click is the user's leave to bring the window up,
        // but Qt gets no token from the panel: the desktop is asked for one.
        const ActivationTokenScope token(requestActivationToken("nalvero"));
        TrayIconClick();
    };
}

// The window's controls: the notebook and its pages in their order, the
// buttons beneath, then the focus order. The controls are made in the order a
// screen reader lists them in, which follows the order of making.
void TForm1::buildWindow()
{
    const Later later = [this](std::function<void()> step) { whenFirstShown(std::move(step)); };
    buildNotebook();
    buildCalibrationPage(TabbedNotebook1->addPage(QStringLiteral("&Kalibracja")), later);
    buildModePage(TabbedNotebook1->addPage(QStringLiteral("&Tryb")), later);
    buildOptionsPage(TabbedNotebook1->addPage(QStringLiteral("Op&cje")), later);
    TabbedNotebook1->addPage(QStringLiteral("Po&moc")); // opens the help page instead (TabbedNotebook1Change)
    buildAboutPage(TabbedNotebook1->addPage(QStringLiteral("O Pro&gramie")), later);
    buildButtons();

    // The capture and setup buttons wait for a completed handshake; the eye
    // indicators only show, they take no click.
    for (QWidget* w :
         std::initializer_list<QWidget*>{Button_TL, Button_BR, Button_Middle, Button_Setup, RB_Left, RB_Right})
        w->setEnabled(false);

    buildFocusOrder();
}

void TForm1::buildFrame()
{
    // Heard as a window with its caption, as a main window is.
    registerAccessible("TForm1", [](QWidget* w) -> QAccessibleInterface* {
        return new QAccessibleWidget(w, QAccessible::Window);
    });
    setWindowTitle(QStringLiteral("Nalvero driver (v. 1.3)"));
    setWindowIcon(programIcon());
    // A tool window: a small frame with only a close box, and a fixed size.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(329, 276);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
}

void TForm1::buildNotebook()
{
    TabbedNotebook1 = new TTabbedNotebook(this);
    TabbedNotebook1->setGeometry(4, 4, 321, 232);
    // All five page tabs in view at once, as in the window's design, in
    // the window's own font.
    TabbedNotebook1->tabBar()->setUsesScrollButtons(false);
    auto* tabsStyle = new CompactTabsStyle;
    tabsStyle->setParent(TabbedNotebook1->tabBar());
    TabbedNotebook1->tabBar()->setStyle(tabsStyle);
}

// Calibration: the window's corners and what the head does now.
void TForm1::buildCalibrationPage(QWidget* calibration, const Later& later)
{
    auto* frame1 = new QGroupBox(calibration);
    frame1->setGeometry(6, 4, 303, 100);
    const QString topLeft = QStringLiteral("Górny - lewy róg");
    makeLabel(frame1, topLeft, 8, 6);
    std::tie(Spin_TLX, Spin_TLY) =
        makePoint(frame1, settingNamed("Spin_TLX"), settingNamed("Spin_TLY"), topLeft, 8, 24, 70, later);
    Button_TL = makeButton(frame1, QStringLiteral("Ustaw G&L"),
                           QStringLiteral("Ustaw obecną pozycję głowy jako Górny - Lewy róg"), {210, 22, 84, 25});
    const QString bottomRight = QStringLiteral("Dolny - prawy róg");
    makeLabel(frame1, bottomRight, 8, 52);
    std::tie(Spin_BRX, Spin_BRY) =
        makePoint(frame1, settingNamed("Spin_BRX"), settingNamed("Spin_BRY"), bottomRight, 8, 70, 70, later);
    Button_BR = makeButton(frame1, QStringLiteral("Ustaw D&P"),
                           QStringLiteral("Ustaw obecną pozycję głowy jako Dolny - Prawy róg"), {210, 68, 84, 25});
    auto* frame2 = new QGroupBox(calibration);
    frame2->setGeometry(6, 108, 303, 92);
    makeLabel(frame2, QStringLiteral("Obecna pozycja głowy:"), 8, 6);
    makeLabel(frame2, QStringLiteral("X:"), 8, 26);
    XLabel = new TPositionLabel(QStringLiteral("X"), frame2);
    XLabel->move(22, 26);
    XLabel->setMinimumWidth(60);
    makeLabel(frame2, QStringLiteral("Y:"), 100, 26);
    YLabel = new TPositionLabel(QStringLiteral("Y"), frame2);
    YLabel->move(114, 26);
    YLabel->setMinimumWidth(60);
    RB_Left = makeIndicator(frame2, QStringLiteral("Lewe oko"), 8, 54, later);
    RB_Right = makeIndicator(frame2, QStringLiteral("Prawe oko"), 120, 54, later);
}

// Mode: the two modes' settings share one place.
void TForm1::buildModePage(QWidget* mode, const Later& later)
{
    RB_Mode1 = new QRadioButton(QStringLiteral("Tryb I (&Pozycja)"), mode);
    RB_Mode1->setGeometry(8, 6, 200, 20);
    RB_Mode1->setChecked(true);
    RB_Mode2 = new QRadioButton(QStringLiteral("Tryb II (Ki&erunek)"), mode);
    RB_Mode2->setGeometry(8, 28, 200, 20);
    // Tab reaches the pair at the selected one, also when the program selected it.
    for (const auto& pair : {std::pair{RB_Mode1, RB_Mode2}, std::pair{RB_Mode2, RB_Mode1}}) {
        QRadioButton* const on = pair.first;
        QRadioButton* const off = pair.second;
        connect(on, &QRadioButton::toggled, this, [on, off](bool checked) {
            if (!checked)
                return;
            on->setFocusPolicy(Qt::FocusPolicy(on->focusPolicy() | Qt::TabFocus));
            off->setFocusPolicy(Qt::FocusPolicy(off->focusPolicy() & ~Qt::TabFocus));
        });
    }
    GroupBox1 = new QGroupBox(mode);
    later([this] { GroupBox1->setTitle(QStringLiteral("Ustawienia Trybu I")); });
    GroupBox1->setGeometry(6, 52, 303, 148);
    TB_Smooth = makeSlider(GroupBox1, settingNamed("TB_Smooth"), 8, 24, {8, 40, 286, 32});
    GroupBox2 = new QGroupBox(mode);
    later([this] { GroupBox2->setTitle(QStringLiteral("Ustawienia Trybu II")); });
    GroupBox2->setGeometry(6, 52, 303, 148);
    const QString centre = QStringLiteral("Środek:");
    makeLabel(GroupBox2, centre, 8, 24);
    std::tie(Spin_MX, Spin_MY) = makePoint(GroupBox2, settingNamed("Spin_MX"), settingNamed("Spin_MY"),
                                           QStringLiteral("Środek"), 60, 20, 60, later);
    Button_Middle = makeButton(GroupBox2, QStringLiteral("Ustaw Ś&R"),
                               QStringLiteral("Ustaw obecną pozycję głowy jako punkt środkowy"), {222, 18, 74, 25});
    TB_Idle = makeSlider(GroupBox2, settingNamed("TB_Idle"), 8, 52, {118, 48, 176, 32});
    TB_Speed = makeSlider(GroupBox2, settingNamed("TB_Speed"), 8, 96, {118, 92, 176, 32});
    GroupBox2->hide();
}

// Options: what the device is told at setup, and the port.
void TForm1::buildOptionsPage(QWidget* options, const Later& later)
{
    TB_LoopDelay = makeSlider(options, settingNamed("TB_LoopDelay"), 8, 10, {8, 26, 296, 32});
    TB_EyeDelay = makeSlider(options, settingNamed("TB_EyeDelay"), 8, 64, {8, 80, 296, 32});
    QLabel* portLabel = makeLabel(options, QString::fromUtf8(settingNamed("CB_Ports").label), 8, 122);
    CB_Ports = new TComboBox(options);
    CB_Ports->setInsertPolicy(QComboBox::NoInsert);
    CB_Ports->setGeometry(8, 138, 150, 24);
    portLabel->setBuddy(CB_Ports);
    // The chosen entry's device, as each entry of the list has it.
    connect(CB_Ports, &QComboBox::currentIndexChanged, CB_Ports, [this](int index) {
        CB_Ports->setToolTip(index >= 0 ? CB_Ports->itemData(index, Qt::ToolTipRole).toString() : QString());
        CB_Ports->setAccessibleDescription(
            index >= 0 ? CB_Ports->itemData(index, Qt::AccessibleDescriptionRole).toString() : QString());
    });
    // The typed text is shown, but only the selected entry counts. Editable,
    // the box holds a text box, made when the window is first shown.
    later([this, portLabel] {
        const QSignalBlocker quiet(CB_Ports); // the same entry: no change
        CB_Ports->setEditable(true);
        CB_Ports->lineEdit()->setAccessibleName(portLabel->text());
        // Made late, the text box joins the focus chain at its end, where
        // Shift+Tab from the tab bar would find it and hand the focus to the
        // box: it stands just before the box it hands the focus to.
        setTabOrder(TB_EyeDelay, CB_Ports->lineEdit());
    });
    Button_Setup = makeButton(options, QStringLiteral("&Ustaw"), {}, {214, 138, 80, 25});
}

// About: the program, its version and the device's, and the autostart.
void TForm1::buildAboutPage(QWidget* about, const Later& later)
{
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
    auto* logo = new QLabel(about);
    later([logo] { logo->setPixmap(programPicture(QStringLiteral("nalvero-logo"))); });
    logo->setGeometry(193, 8, 112, 96);
    logo->setAccessibleName(QStringLiteral("Logo programu Nalvero"));
    CB_Registry = new QCheckBox(QStringLiteral("Autostart"), about);
    CB_Registry->setToolTip(QStringLiteral("Program włączany automatycznie podczas startu systemu."));
    CB_Registry->move(8, 170);
}

// The buttons beneath the pages. The start/stop button's caption is the run
// state (running()); it is made with the design's "&Stop", which the start-up
// keeps or changes.
void TForm1::buildButtons()
{
    Button_Stop = makeButton(this, stopCaption(), {}, {4, 244, 75, 25});
    Button_Default = makeButton(this, QStringLiteral("&Domyślne"), {}, {88, 244, 75, 25});
    Button_Save = makeButton(this, QStringLiteral("&Zapisz"), {}, {168, 244, 75, 25});
    Button_OK = makeButton(this, QStringLiteral("&OK"), {}, {250, 244, 75, 25});
}

// The just-made controls take what the window shows: the port list and the
// settings the record holds, the run state, the enabled states, the versions,
// the indicators, the head position and the autostart box.
void TForm1::showWhatIsShown()
{
    for (const auto& [name, device] : shown_.ports) {
        CB_Ports->addItem(QString::fromStdString(name));
        const QString text = QString::fromStdString(device);
        CB_Ports->setItemData(CB_Ports->count() - 1, text, Qt::ToolTipRole);
        CB_Ports->setItemData(CB_Ports->count() - 1, text, Qt::AccessibleDescriptionRole);
    }
    // The first entry added became the chosen one before its tip was set:
    // the chosen entry's tip is taken when it is chosen again.
    CB_Ports->setCurrentIndex(-1);
    CB_Ports->setCurrentIndex(shown_.portIndex);
    const SettingsRecord& record = session_->settings();
    if (record.pointer.mode != PointerMode::Position) {
        RB_Mode2->setChecked(true);
        GroupBox1->hide();
        GroupBox2->show();
    }
    for (size_t i = firstNumberSetting; i < settingsTable.size(); ++i) {
        const Setting& s = settingsTable[i];
        if (s.kind == SettingKind::NumberField)
            (this->*s.numberField)->setValue(recordNumber(record, s));
        else
            (this->*s.slider)->setValue(recordNumber(record, s));
    }
    Button_Stop->setText(shown_.running ? stopCaption() : startCaption());
    for (QWidget* w : std::initializer_list<QWidget*>{Button_Stop, Button_Default, Button_Save})
        w->setEnabled(shown_.fileButtonsEnabled);
    Button_Setup->setEnabled(shown_.setupEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{Button_TL, Button_BR, Button_Middle})
        w->setEnabled(shown_.capturesEnabled);
    TB_LoopDelay->setEnabled(shown_.handshakeNumbersEnabled);
    TB_EyeDelay->setEnabled(shown_.handshakeNumbersEnabled);
    CB_Ports->setEnabled(shown_.portsEnabled);
    Label_FWVERSION->setText(QString::fromStdString(shown_.version));
    RB_Left->setChecked(shown_.leftEye);
    RB_Right->setChecked(shown_.rightEye);
    if (shown_.headShown) {
        XLabel->showPosition(shown_.head.x);
        YLabel->showPosition(shown_.head.y);
    }
    CB_Registry->setChecked(shown_.autostart);
}

// Focus order: the buttons beneath, the pages (the tab bar, then the controls
// of the page shown, as they are read), then start/stop.
void TForm1::buildFocusOrder()
{
    QWidget* previous = Button_OK;
    for (QWidget* w :
         std::initializer_list<QWidget*>{Button_Save,  Button_Default, TabbedNotebook1, Button_TL,   Button_BR,
                                         Spin_TLX,     Spin_TLY,       Spin_BRX,        Spin_BRY,    RB_Mode1,
                                         RB_Mode2,     Button_Middle,  Spin_MX,         Spin_MY,     TB_Idle,
                                         TB_Speed,     TB_Smooth,      TB_LoopDelay,    TB_EyeDelay, CB_Ports,
                                         Button_Setup, CB_Registry,    Button_Stop}) {
        setTabOrder(previous, w);
        previous = w;
    }
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    offerNoResizing(this); // before it is mapped: a fixed size, nothing to maximise
    // Until the user has had the window it comes up centred, with the focus
    // on "&OK". It hides at its first activation and message boxes come and
    // go meanwhile; an activation that arrives once it has hidden again would
    // have moved the focus on to the next control.
    if (!seenActive_) {
        centreOnScreen(this);
        Button_OK->setFocus();
    }
}

void TForm1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        seenActive_ = true;
}

void TForm1::TabbedNotebook1Change(int NewTab, bool& AllowChange)
{
    if (NewTab != HelpPage)
        return;
    AllowChange = false;
    urls_.OpenUrl(helpUrl);
}
