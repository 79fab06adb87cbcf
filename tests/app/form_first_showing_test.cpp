// The window's controls are made when it is first shown, not at start-up: a
// start into the tray makes none; each way to the window makes them; and what
// they then show is what a window whose controls were made at once shows
// after the same start-up and the same device.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/PositionLabel.h"
#include "app/Unit1.h"
#include "app/Unit1Parts.h"
#include "platform/desktop/Autostart.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/serial/TComPort.h"
#include "platform/widgets/SpinEdit.h"
#include "platform/widgets/WindowTimer.h"
#include "tests/app/FormProbe.h"
#include "tests/support/FakeTrayHost.h"
#include "tests/support/Files.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/RecordingDialogs.h"
#include "tests/support/RecordingInjector.h"
#include "tests/support/RecordingShell.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// A program folder with its port map, a device end the test plays, and a
// window that starts there; with `madeAtOnce` its controls are made as soon
// as it is, as they were before they waited for the first showing.
struct Start {
    explicit Start(bool madeAtOnce)
    {
        if (madeAtOnce)
            TForm1Probe::makeWindow(*form);
    }

    PtyPeer peer;
    std::string folder = peer.folder().toStdString();
    std::string settings = folder + "/nalvero.cfg";
    RecordingDialogs dialogs;
    RecordingInjector injector;
    RecordingShell shell;
    DesktopUrlOpener urls;
    FakeTrayHost trayHost;
    LinkParts link;
    XdgAutostart autostart{folder + "/config"};
    std::unique_ptr<TForm1> form =
        std::make_unique<TForm1>(TForm1::Services{dialogs, injector, autostart, folder + "/nalvero.bin",
                                                  peer.portMapPath(), settings, shell, urls, trayHost, link});
    std::vector<std::array<int32_t, 4>> frames;

    void startUp()
    {
        form->onSensorFrame = [this](int32_t a, int32_t b, int32_t c, int32_t d) { frames.push_back({a, b, c, d}); };
        form->FormCreate();
        form->ShowAndActivate();
    }

    // The device's answers to a setup: the version, then the end.
    void answerSetup()
    {
        ASSERT_EQ(peer.expect(1), Bytes{0xFF})
            << "running " << form->running() << ", boxes " << ::testing::PrintToString(dialogs.boxes);
        peer.send({0x0F, 0x13});
        ASSERT_EQ(peer.expect(3).size(), 3u);
        peer.send({0xF0});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->linkState().handshakeActive; }, 5000));
    }

    void stream(const Bytes& bytes, size_t framesAfter)
    {
        peer.send(bytes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == framesAfter; }, 5000));
    }

    std::string file(const std::string& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return in ? bytes.str() : "(none)";
    }

    // The run's own folder and device node read alike in every run.
    std::string plain(std::string text) const
    {
        for (const std::string& own : {peer.slavePath(), folder}) {
            for (size_t at; (at = text.find(own)) != std::string::npos;)
                text.replace(at, own.size(), "<own>");
        }
        return text;
    }

    // All that the window's controls show, one line each in the order they
    // were made, with the window's own state and what the start left behind.
    std::vector<std::string> seen() const
    {
        std::vector<std::string> lines;
        const auto add = [&](const QString& line) { lines.push_back(plain(line.toStdString())); };
        add(QStringLiteral("window visible=%1 title=%2").arg(form->isVisible()).arg(form->windowTitle()));
        for (const QWidget* w : form->findChildren<QWidget*>()) {
            QString line = QStringLiteral("%1 %2 enabled=%3 shown=%4 tip=%5 name=%6")
                               .arg(QString::fromUtf8(w->metaObject()->className()), w->objectName())
                               .arg(w->isEnabled())
                               .arg(w->isVisibleTo(form.get()))
                               .arg(w->toolTip(), w->accessibleName());
            if (const auto* label = qobject_cast<const TPositionLabel*>(w))
                line += QStringLiteral(" text=") + label->text();
            else if (const auto* l = qobject_cast<const QLabel*>(w))
                line += QStringLiteral(" text=") + l->text();
            if (const auto* b = qobject_cast<const QAbstractButton*>(w))
                line += QStringLiteral(" text=%1 checked=%2").arg(b->text()).arg(b->isChecked());
            if (const auto* s = qobject_cast<const QSlider*>(w))
                line += QStringLiteral(" value=%1").arg(s->value());
            if (const auto* s = qobject_cast<const TSpinEdit*>(w))
                line += QStringLiteral(" value=%1").arg(s->Value());
            if (const auto* c = qobject_cast<const QComboBox*>(w)) {
                line += QStringLiteral(" current=%1").arg(c->currentIndex());
                for (int i = 0; i < c->count(); ++i)
                    line += QStringLiteral(" [%1|%2|%3]")
                                .arg(c->itemText(i), c->itemData(i, Qt::ToolTipRole).toString(),
                                     c->itemData(i, Qt::AccessibleDescriptionRole).toString());
            }
            add(line);
        }
        const PointerSettings p = form->pointerSettings();
        add(QStringLiteral("pointer %1 %2 %3 %4 %5 %6 %7 %8 %9")
                .arg(int(p.mode))
                .arg(p.topLeftX)
                .arg(p.topLeftY)
                .arg(p.bottomRightX)
                .arg(p.bottomRightY)
                .arg(p.centreX)
                .arg(p.centreY)
                .arg(p.idleZone)
                .arg(p.speed)
            + QStringLiteral(" %1").arg(p.smoothing));
        add(QStringLiteral("link running=%1 port=%2 open=%3 watchdog=%4")
                .arg(form->running())
                .arg(QString::fromStdString(form->ComPort1->Port()))
                .arg(form->ComPort1->Connected())
                .arg(form->Timer1->isActive()));
        for (const std::string& box : dialogs.boxes)
            lines.push_back("box " + plain(box));
        lines.push_back("settings file " + file(settings));
        lines.push_back("autostart " + plain(file(folder + "/config/autostart/nalvero.desktop")));
        lines.push_back("injected " + std::to_string(injector.calls.size()));
        return lines;
    }
};

// The second mode, with numbers beyond their ranges.
const std::string Mode2File =
    "COM1\r\nMODE2\r\n100\r\n200\r\n70000\r\n60000\r\n30000\r\n31000\r\n9999\r\n3\r\n-5000\r\n40\r\n7";

// Start-ups, and what comes after while the window stays where the start-up
// left it: in the tray, but for a first run, which shows it.
struct History {
    const char* name;
    bool intoTray;
    std::function<void(Start&)> run;
};

const std::vector<History>& histories()
{
    static const std::vector<History> all = {
        {"a first run", false, [](Start& s) { s.startUp(); }},
        {"a first run, with the autostart entry there", false,
         [](Start& s) {
             s.autostart.write("/elsewhere/nalvero.bin");
             s.startUp();
         }},
        {"no serial ports", true,
         [](Start& s) {
             s.peer.writePortMap("# none\n");
             s.startUp();
         }},
        {"a settings file in the second mode, the device set up and streaming", true,
         [](Start& s) {
             writeFile(s.settings, Mode2File);
             s.startUp();
             ASSERT_NO_FATAL_FAILURE(s.answerSetup());
             ASSERT_NO_FATAL_FAILURE(s.stream({0x10, 100, 0x20, 0, 0x30, 0, 0x40, 200}, 1));
             ASSERT_NO_FATAL_FAILURE(s.stream({0x60, 0xFF, 0x40, 25}, 2));
         }},
        {"a settings file, the device streaming, then gone", true,
         [](Start& s) {
             s.peer.mapThroughLink();
             writeFile(s.settings, FirstRunSettingsFile);
             s.startUp();
             ASSERT_NO_FATAL_FAILURE(s.answerSetup());
             ASSERT_NO_FATAL_FAILURE(s.stream({0x10, 26, 0x20, 25, 0x30, 25, 0x40, 25}, 1));
             s.peer.hangUp();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !s.dialogs.boxes.empty(); }, 5000));
         }},
        {"a settings file whose fifth number does not convert", true,
         [](Start& s) {
             writeFile(s.settings, "COM1\r\nMODE2\r\n1\r\n2\r\n3\r\n4\r\nfive\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11");
             s.startUp();
         }},
        {"a settings file naming a port the machine lacks", true,
         [](Start& s) {
             writeFile(s.settings, "COM7\r\nMODE1\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11");
             s.startUp();
         }},
    };
    return all;
}

TEST(FirstShowing, AStartIntoTheTrayMakesNoControls)
{
    for (const History& h : histories()) {
        if (!h.intoTray)
            continue;
        SCOPED_TRACE(h.name);
        Start s(false);
        ASSERT_NO_FATAL_FAILURE(h.run(s));
        EXPECT_FALSE(s.form->isVisible());
        EXPECT_TRUE(s.form->findChildren<QWidget*>().isEmpty());
        EXPECT_EQ(s.form->Button_Stop, nullptr);
        EXPECT_EQ(s.form->CB_Ports, nullptr);
    }
}

// Every way the user reaches the window makes its controls, and shows them
// with the focus where the design puts it.
TEST(FirstShowing, EachWayToTheWindowMakesItsControls)
{
    const struct {
        const char* name;
        bool intoTray; // a start from a settings file first, into the tray
        std::function<void(Start&)> reach;
    } ways[] = {
        {"the tray icon's click", true, [](Start& s) { s.form->TrayIconClick(); }},
        {"the tray menu's \"Opcje\"", true, [](Start& s) { s.form->Configure1->trigger(); }},
        {"the watchdog's box", true,
         [](Start& s) {
             ASSERT_EQ(s.peer.expect(1), Bytes{0xFF}); // the device does not answer
             s.form->Timer1Timer();
             EXPECT_EQ(s.dialogs.boxes,
                       std::vector<std::string>{
                           "message: Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie."});
         }},
        {"the notification area going", true, [](Start& s) { s.trayHost.set(false); }},
        {"a first run without a notification area", false,
         [](Start& s) {
             s.trayHost.set(false);
             s.startUp();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Start s(false);
        if (way.intoTray) {
            writeFile(s.settings, FirstRunSettingsFile);
            s.startUp();
            ASSERT_TRUE(s.form->findChildren<QWidget*>().isEmpty());
        }
        ASSERT_NO_FATAL_FAILURE(way.reach(s));
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.form->isVisible(); }, 5000));
        ASSERT_NE(s.form->Button_Stop, nullptr);
        EXPECT_FALSE(s.form->findChildren<QWidget*>().isEmpty());
        EXPECT_EQ(s.form->focusWidget(), static_cast<QWidget*>(s.form->Button_OK)) << "the design's first focus";
    }
}

// Made at the first showing, the controls show what controls made at start-up
// show after the same start and device: the run state, the enabled states,
// the versions, the indicators, the head position, the settings, the ports.
TEST(FirstShowing, TheControlsMadeLateShowWhatControlsMadeAtOnceShow)
{
    for (const History& h : histories()) {
        SCOPED_TRACE(h.name);
        Start atOnce(true);
        ASSERT_NO_FATAL_FAILURE(h.run(atOnce));
        Start late(false);
        ASSERT_NO_FATAL_FAILURE(h.run(late));
        ASSERT_EQ(late.form->findChildren<QWidget*>().isEmpty(), h.intoTray);

        for (Start* s : {&atOnce, &late})
            s->form->TrayIconClick();
        EXPECT_EQ(late.seen(), atOnce.seen());
    }
}

// A capture called before the window was shown makes the controls it reads
// and sets, and the record follows the fields; the window stays in the tray.
TEST(FirstShowing, ACaptureBeforeTheFirstShowingMakesTheControlsItNeeds)
{
    Start s(false);
    writeFile(s.settings, FirstRunSettingsFile);
    s.startUp();
    ASSERT_NO_FATAL_FAILURE(s.answerSetup());
    ASSERT_NO_FATAL_FAILURE(s.stream({0x10, 100, 0x20, 0, 0x30, 0, 0x40, 200}, 1)); // X 43690, Y 21845
    ASSERT_TRUE(s.form->findChildren<QWidget*>().isEmpty());
    s.form->Button_TLClick();
    ASSERT_NE(s.form->Spin_TLX, nullptr);
    EXPECT_EQ(s.form->XLabel->text(), "43690");
    EXPECT_EQ(s.form->Spin_TLX->Value(), 43690);
    EXPECT_EQ(s.form->Spin_TLY->Value(), 21845);
    EXPECT_EQ(s.form->pointerSettings().topLeftX, 43690);
    EXPECT_EQ(s.form->pointerSettings().topLeftY, 21845);
    EXPECT_FALSE(s.form->isVisible());
    EXPECT_TRUE(s.dialogs.boxes.empty());
}

} // namespace
