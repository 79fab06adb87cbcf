// The start-up sequence in each of its branches, its failures, and the
// autostart box, with a program folder of the test's own.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>

#include <fstream>
#include <list>
#include <sstream>
#include <sys/stat.h>

#include "app/Unit1.h"
#include "app/Unit1Parts.h"
#include "platform/desktop/Autostart.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/serial/TComPort.h"
#include "platform/tray/NotifyIcon.h"
#include "platform/tray/TrayHost.h"
#include "platform/widgets/SpinEdit.h"
#include "platform/widgets/TabbedNotebook.h"
#include "tests/app/FormProbe.h"
#include "tests/support/FakeTrayHost.h"
#include "tests/support/Files.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/RecordingDialogs.h"
#include "tests/support/RecordingInjector.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

const std::string FirstRunFile = FirstRunSettingsFile;


bool exists(const std::string& path)
{
    // stat follows symbolic links, and a failure for whatever reason counts as "not there".
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An autostart store whose writes fail, as for a user without the right.
struct RefusingAutostart : AutostartStore {
    // An entry that is present makes the start-up tick the box and try to rewrite the entry, which
    // is the call that fails.
    bool present = true;
    int writes = 0;
    bool exists() const override { return present; }
    void write(const std::string&) override
    {
        // Counted before the throw, so that failed attempts are included.
        ++writes;
        throw std::runtime_error("Failed to set data for 'Nalvero'");
    }
    void remove() override {}
};

// What the user has when the program starts: the folder beside the program
// with its port map and maybe a settings file, and the config folder.
class StartUp : public ::testing::Test {
protected:
    // Declared first because the folder and the paths below are built from it, and members are
    // initialised in the order of their declaration.
    PtyPeer peer;
    RecordingDialogs dialogs;
    RecordingInjector injector;
    std::string folder = peer.folder().toStdString();
    std::string exe = folder + "/nalvero.bin";
    std::string settings = folder + "/nalvero.cfg";
    // The config folder is named here but not created, so a case can check that nothing was
    // written by looking for the folder itself.
    XdgAutostart autostart{folder + "/config"};
    FakeTrayHost trayHost;
    DesktopUrlOpener urls;
    // A list does not move its elements when it grows, so the parts of an earlier window stay
    // where they are when another window is started.
    std::list<LinkParts> links; // one for each window a case starts, outliving it

    // Runs the start-up sequence as far as the shown or hidden window. The paths are read at the
    // call, so a case that needs another program path, port map or settings file must set it up
    // first. Without a store of its own, a case gets the XDG one in the test's folder. The
    // returned window must be destroyed before the fixture, whose services it uses.
    std::unique_ptr<TForm1> start(AutostartStore* store = nullptr)
    {
        auto form = std::make_unique<TForm1>(TForm1::Services{dialogs, injector, store ? *store : autostart, exe,
                                                              peer.portMapPath(), settings, systemNotificationArea(),
                                                              urls, trayHost, links.emplace_back()});
        form->FormCreate();
        form->ShowAndActivate();
        TForm1Probe::makeWindow(*form); // its controls, though it may stay hidden
        return form;
    }
    void writeSettings(const std::string& bytes) { writeFile(settings, bytes); }
};

TEST_F(StartUp, NoSerialPortSaysSoAndDisablesTheCommands)
{
    // A map holding just a comment is valid and lists no ports, which is a different case from a
    // map that cannot be read.
    peer.writePortMap("# no ports on this machine\n");
    auto form = start();
    EXPECT_EQ(dialogs.boxes,
              std::vector<std::string>{"message: Twój komputer nie posiada żadnych zainstalowanych portów COM!"});
    EXPECT_EQ(form->Button_Stop->text(), "&Start");
    EXPECT_FALSE(form->Button_Stop->isEnabled());
    EXPECT_FALSE(form->Button_Default->isEnabled());
    EXPECT_FALSE(form->Button_Save->isEnabled());
    EXPECT_FALSE(form->Button_Setup->isEnabled());
    EXPECT_FALSE(exists(settings)) << "the settings file is neither read nor written";
    EXPECT_FALSE(form->isVisible()) << "only the tray icon remains";
}

TEST_F(StartUp, WithASettingsFileItStartsTheDeviceAndStaysHidden)
{
    // The last two delays, 11 and 33, come back in the reply to the version byte at the end of
    // this test.
    writeSettings("COM1\r\nMODE2\r\n10\r\n20\r\n30000\r\n40000\r\n1000\r\n2000\r\n100\r\n5\r\n-200\r\n11\r\n33");
    auto form = start();
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front();
    EXPECT_EQ(peer.expect(1), Bytes{0xFF}) << "the setup request, as Ustaw sends it";
    EXPECT_TRUE(form->linkState().handshakeActive);
    EXPECT_EQ(form->Button_Stop->text(), "&Stop");
    EXPECT_TRUE(form->RB_Mode2->isChecked());
    EXPECT_EQ(form->Spin_BRY->Value(), 40000);
    EXPECT_EQ(form->TB_EyeDelay->value(), 33);
    EXPECT_FALSE(form->isVisible());
    peer.send({0x0F, 0x13});
    // The loop delay is sent as 52 less its value, here 52 - 11 = 41, and the eye delay as it is,
    // 33. This shows that the loaded settings, not the defaults, reach the device.
    EXPECT_EQ(peer.expect(3), (Bytes{0x00, 52 - 11, 33}));
}

// A FIFO in the place of the settings file or of the port map holds nothing
// up: the start-up shows what is wrong, naming the file, and changes neither.
TEST_F(StartUp, AFifoInPlaceOfAFileIsAnErrorNamingIt)
{
    struct Case {
        const char* name;
        std::string path;
        std::string box;
    };
    const Case cases[] = {
        {"the settings file", settings, "error: Cannot open file " + settings + "."},
        {"the port map", peer.portMapPath(),
         "error: EnumPorts function failed (win error code: " + std::to_string(EINVAL) + ")\nNie można odczytać pliku "
             + peer.portMapPath() + "."},
    };
    // Read before the loop, because the second case removes the port map, and each round must
    // begin with a good one.
    const std::string map = readFile(peer.portMapPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.boxes.clear();
        ::unlink(settings.c_str());
        peer.writePortMap(map);
        ::unlink(c.path.c_str());
        // mkfifo fails if the name is taken, hence the unlink before it. An ordinary open for
        // reading waits until a writer appears, and none does here, so the return of start() is
        // itself part of what is tested.
        ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
        auto form = start();
        EXPECT_EQ(dialogs.boxes, std::vector<std::string>{c.box});
        EXPECT_EQ(form->Button_Stop->text(), "&Start");
        struct stat st {};
        // Had the start-up written its defaults over the path by replacing the file, a regular
        // file would stand here instead of the FIFO.
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
        ::unlink(c.path.c_str());
    }
}

// A window that starts in the tray lays out no text until it is first shown
// (no text boxes yet, the fonts not loaded); shown from the tray, it is the
// whole window, holding what was loaded, in its focus order.
TEST_F(StartUp, TheWindowFirstShownFromTheTrayIsComplete)
{
    // MODE2 and a bottom-right Y of 40000 differ from the defaults, so the checks after the first
    // showing can tell loaded values from designed ones.
    writeSettings("COM1\r\nMODE2\r\n10\r\n20\r\n30000\r\n40000\r\n1000\r\n2000\r\n100\r\n5\r\n-200\r\n11\r\n33");
    auto form = start();
    ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front();
    EXPECT_EQ(form->findChild<QLineEdit*>(), nullptr) << "a text box before the window was shown";

    form->TrayIconClick();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    TTabbedNotebook* pages = form->TabbedNotebook1;
    std::vector<QString> captions;
    for (int i = 0; i < pages->tabBar()->count(); ++i)
        captions.push_back(pages->tabBar()->tabText(i));
    EXPECT_EQ(captions, (std::vector<QString>{"&Kalibracja", "&Tryb", "Op&cje", "Po&moc", "O Pro&gramie"}));
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(form->GroupBox1->title(), "Ustawienia Trybu I");
    EXPECT_EQ(form->GroupBox2->title(), "Ustawienia Trybu II");
    EXPECT_TRUE(form->GroupBox1->isHidden()) << "the mode loaded before the window was shown";
    EXPECT_TRUE(form->CB_Ports->isEditable());
    EXPECT_EQ(form->CB_Ports->currentText(), "COM1");
    EXPECT_EQ(form->ComPort1->Port(), "COM1");
    EXPECT_EQ(form->Spin_BRY->lineEdit()->text(), "40000");
    EXPECT_TRUE(form->Spin_BRY->lineEdit()->isVisible());
    EXPECT_EQ(form->Spin_BRY->lineEdit()->accessibleName(), "Dolny - prawy róg, Y");
    EXPECT_EQ(form->CB_Ports->lineEdit()->accessibleName(), "Port szeregowy:");
    EXPECT_GT(form->RB_Right->x(), 120 + 8) << "the indicator is placed after its label";

    // The text boxes, made now, stand where their fields stand in the order:
    // on the calibration page, and on the mode page, whose direction-mode
    // fields were first shown with it.
    const auto tabbing = [](QWidget* from, int steps) {
        // The list starts from the widget that really has the focus, not from the one asked for: a
        // number field passes the focus to its text box. Each Tab goes to whichever widget has the
        // focus at that moment, so the result holds steps + 1 widgets.
        from->setFocus(Qt::OtherFocusReason);
        std::vector<QWidget*> order{QApplication::focusWidget()};
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.push_back(QApplication::focusWidget());
        }
        return order;
    };
    EXPECT_EQ(tabbing(form->Spin_TLX, 3),
              (std::vector<QWidget*>{form->Spin_TLX->lineEdit(), form->Spin_TLY->lineEdit(), form->Spin_BRX->lineEdit(),
                                     form->Spin_BRY->lineEdit()}));
    // The walk ended on the bottom-right Y, so one step back must reach the bottom-right X; this
    // checks the order in the other direction.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->Spin_BRX->lineEdit());
    // The fields of the second page can take the focus once that page is the current one.
    pages->setCurrentIndex(1);
    EXPECT_EQ(tabbing(form->RB_Mode2, 4),
              (std::vector<QWidget*>{form->RB_Mode2, form->Spin_MX->lineEdit(), form->Spin_MY->lineEdit(),
                                     form->TB_Idle, form->TB_Speed}))
        << "Ustaw ŚR is not enabled before the handshake";
}

TEST_F(StartUp, FirstRunWritesTheDefaultsBeforeTheWelcomeAndShowsTheWindow)
{
    bool fileBeforeWelcome = false;
    // Calls the hook before the box is recorded, so the hook sees the state of the disk at the
    // moment when the user would see the message.
    struct Watching : RecordingDialogs {
        std::function<void()> onMessage;
        void ShowMessage(const std::string& text) override
        {
            onMessage();
            RecordingDialogs::ShowMessage(text);
        }
    } watching;
    // The whole content is compared, so a file that is missing or half written when the welcome
    // appears leaves the flag false.
    watching.onMessage = [&] { fileBeforeWelcome = readFile(settings) == FirstRunFile; };
    SystemTrayHost systemTrayHost;
    LinkParts link;
    // Built by hand and not by start(), which would pass the fixture's dialogs in place of the
    // watching ones. The tray host and the link are declared first so that they outlive the form.
    TForm1 form({watching, injector, autostart, exe, peer.portMapPath(), settings, systemNotificationArea(), urls,
                 systemTrayHost, link});
    form.FormCreate();
    form.ShowAndActivate();
    EXPECT_EQ(watching.boxes, std::vector<std::string>{"message: Witaj! Uruchamiasz ten driver po raz pierwszy. "
                                                       "Dostosuj opcje do swoich potrzeb i kliknij \"Zapisz\" oraz "
                                                       "\"Start\"."});
    EXPECT_TRUE(fileBeforeWelcome);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Button_Stop->text(), "&Start");
    EXPECT_EQ(form.ComPort1->Port(), "COM1");
    EXPECT_FALSE(form.ComPort1->Connected()) << "the device is not started";
}

// Each failing step leaves a link that can be started once the cause is gone.
TEST_F(StartUp, AFailingStepLeavesStartWorking)
{
    struct Case {
        const char* name;
        std::string portMap;  // empty: the good one
        std::string settings; // empty: no file
        std::string error;
    } cases[] = {
        {"malformed port map", "COM1=relative/path\n", "", "error: EnumPorts function failed (win error code: 22)"},
        {"settings line", "", "COM1\r\nMODE1\r\n1\r\nx\r\n", "error: 'x' is not a valid integer value."},
        {"port cannot be opened", "COM1=/nonexistent/device\n", FirstRunFile,
         "error: Unable to open com port (win error code: 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the boxes, the settings file and the port map of the
        // previous round have to be replaced first; a leftover settings file would turn a case
        // without one into a different start-up.
        dialogs.boxes.clear();
        ::unlink(settings.c_str());
        peer.writePortMap(c.portMap.empty() ? "COM1=" + peer.slavePath() + "\n" : c.portMap);
        if (!c.settings.empty())
            writeSettings(c.settings);
        // An entry without content is enough, since its presence ticks the box. It is there to
        // show that the autostart step still runs after another step has failed.
        ASSERT_EQ(::system(("mkdir -p '" + folder + "/config/autostart' && touch '" + folder
                            + "/config/autostart/Nalvero.desktop'")
                               .c_str()),
                  0);
        auto form = start();
        // The size is asserted first because the next line reads the first box.
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].rfind(c.error, 0), 0u) << dialogs.boxes[0];
        EXPECT_EQ(form->Button_Stop->text(), "&Start");
        EXPECT_TRUE(form->Button_Stop->isEnabled());
        EXPECT_FALSE(form->ComPort1->Connected());
        EXPECT_TRUE(form->CB_Registry->isChecked()) << "the autostart box follows the entry all the same";

        // The cause mended, Start works.
        peer.writePortMap("COM1=" + peer.slavePath() + "\n");
        // Clearing the list first leaves exactly one COM1 entry, whatever the failed start had put
        // there.
        form->CB_Ports->clear();
        form->CB_Ports->addItem("COM1");
        form->Button_Stop->click();
        // The request arriving at the device's end proves that the port was really opened, beyond
        // the change of the caption.
        EXPECT_EQ(peer.expect(1), Bytes{0xFF});
        EXPECT_EQ(form->Button_Stop->text(), "&Stop");
        form->Button_Stop->click();
    }
}

TEST_F(StartUp, AutostartEntryTicksTheBoxAndIsRewrittenWithThisProgram)
{
    ASSERT_EQ(::system(("mkdir -p '" + folder + "/config/autostart'").c_str()), 0);
    // The stream is a temporary, closed at the end of this statement, so the entry is on the disk
    // before the window starts.
    std::ofstream(autostart.entryPath()) << "[Desktop Entry]\nType=Application\nExec=\"/old/place/nalvero.bin\"\n";
    auto form = start();
    EXPECT_TRUE(form->CB_Registry->isChecked());
    // The entry must now name this test's program path in place of the old one.
    EXPECT_NE(readFile(autostart.entryPath()).find("Exec=\"" + exe + "\""), std::string::npos)
        << "a moved program repairs its entry";

    form->CB_Registry->click(); // cleared by the user: the entry goes
    EXPECT_FALSE(exists(autostart.entryPath()));
    form->CB_Registry->click();
    EXPECT_TRUE(exists(autostart.entryPath()));
}

TEST_F(StartUp, NoAutostartEntryLeavesTheBoxClearedAndWritesNothing)
{
    auto form = start();
    EXPECT_FALSE(form->CB_Registry->isChecked());
    // Checking the folder and not just the entry also catches a start-up that creates the
    // directories and then writes nothing into them.
    EXPECT_FALSE(exists(folder + "/config"));
    dialogs.boxes.clear();
    // The box is already clear, and Qt reports a toggle when the state changes, so no removal is
    // attempted.
    form->CB_Registry->setChecked(false); // clearing what is absent says nothing
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(StartUp, UnwritableAutostartSaysSoAndKeepsTheBoxTicked)
{
    // Declared before the window, which keeps using the store until it is destroyed.
    RefusingAutostart refusing;
    // With a settings file present the first-run welcome does not appear, so the single expected
    // box is the autostart error.
    writeSettings(FirstRunFile);
    auto form = start(&refusing);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"error: Failed to set data for 'Nalvero'"});
    EXPECT_TRUE(form->CB_Registry->isChecked());
    // One attempt: the box ticked at start-up does not set off a second write.
    EXPECT_EQ(refusing.writes, 1);
}

TEST_F(StartUp, ProgramAtAPathNoDesktopEntryCanHoldIsToldAutostartFailed)
{
    // The byte E9 standing before a slash is not valid UTF-8. The path is changed before start()
    // reads it, and the folder need not exist, since the name alone makes the write fail.
    exe = folder + "/caf\xE9/nalvero.bin"; // a Latin-1 folder name
    writeSettings(FirstRunFile);
    auto form = start();
    // Drops whatever the start-up said, so that the box checked below comes from the click.
    dialogs.boxes.clear();
    form->CB_Registry->click();
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"error: Failed to set data for 'Nalvero'"});
    EXPECT_TRUE(form->CB_Registry->isChecked()) << "as any failed write leaves it";
    EXPECT_FALSE(exists(autostart.entryPath()));
}

TEST_F(StartUp, ClosingTheWindowClosesThePortAndSavesNothing)
{
    writeSettings(FirstRunFile);
    auto form = start();
    // The request shows that the port is open, without which the check after closing would prove
    // nothing.
    ASSERT_EQ(peer.expect(1), Bytes{0xFF});
    // An edit that is not saved; if closing wrote the settings, 1234 would appear in the file.
    form->Spin_TLX->setValue(1234);
    form->Terminate1Click();
    EXPECT_FALSE(form->ComPort1->Connected());
    EXPECT_EQ(readFile(settings), FirstRunFile);
}

// A helper choosing the port sees which device each COM name stands for, as
// the entry's tip and as what a screen reader adds to its name; the entries'
// texts stay the COM names.
TEST_F(StartUp, EachPortEntryTellsItsDevice)
{
    const std::string adapter = folder + "/usb-Maker_Head_Tracker_A1B2-if00-port0";
    // Both names lead to the same pseudo-terminal by different paths. The texts expected below are
    // the paths as the map gives them, so a link resolved to its target would fail.
    ASSERT_EQ(::symlink(peer.slavePath().c_str(), adapter.c_str()), 0);
    // COM3 stands before COM1 on purpose: the entries must follow the order of the map, not of the
    // numbers.
    writeFile(peer.portMapPath(), "COM3=" + adapter + "\nCOM1=" + peer.slavePath() + "\n");
    auto form = start();
    ASSERT_EQ(form->CB_Ports->count(), 2);
    const std::string devices[] = {adapter, peer.slavePath()};
    const char* names[] = {"COM3", "COM1"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(form->CB_Ports->itemText(i).toStdString(), names[i]);
        EXPECT_EQ(form->CB_Ports->itemData(i, Qt::ToolTipRole).toString().toStdString(), devices[i]);
        EXPECT_EQ(form->CB_Ports->itemData(i, Qt::AccessibleDescriptionRole).toString().toStdString(), devices[i]);
    }
    // The chosen entry's device on the closed box too.
    EXPECT_EQ(form->CB_Ports->currentIndex(), 0);
    EXPECT_EQ(form->CB_Ports->toolTip().toStdString(), adapter);
    EXPECT_EQ(form->CB_Ports->accessibleDescription().toStdString(), adapter);
    // Choosing another entry must change the description of the closed box too, or a screen reader
    // would go on naming the previous device.
    form->CB_Ports->setCurrentIndex(1);
    EXPECT_EQ(form->CB_Ports->accessibleDescription().toStdString(), peer.slavePath());
}

} // namespace
