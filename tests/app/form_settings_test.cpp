// The settings as the window holds them: saved to and reverted from the file
// beside the program, and the corner rules when a number field is left.
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/widgets/SpinEdit.h"
#include "tests/app/FormFixture.h"
#include "tests/app/FormProbe.h"
#include "tests/support/Files.h"

namespace {

using FormSettings = FormFixture;

const std::string FirstRunFile = FirstRunSettingsFile;


// The eleven numbers as the window holds them, in file order.
std::vector<int32_t> numbers(const TForm1& f)
{
    return {f.Spin_TLX->Value(),  f.Spin_TLY->Value(),     f.Spin_BRX->Value(),   f.Spin_BRY->Value(),
            f.Spin_MX->Value(),   f.Spin_MY->Value(),      f.TB_Idle->value(),    f.TB_Speed->value(),
            f.TB_Smooth->value(), f.TB_LoopDelay->value(), f.TB_EyeDelay->value()};
}

TEST_F(FormSettings, DesignedDefaultsSaveAsTheSeventyOneByteFile)
{
    form.Button_Save->click();
    EXPECT_EQ(readFile(form.settingsPath), FirstRunFile);
    // Thirteen lines hold 47 characters, and the twelve CRLF pairs between them add 24, which
    // makes 71: the last line has no line end after it.
    EXPECT_EQ(FirstRunFile.size(), 71u);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FormSettings, RevertAppliesEveryLineAndASaveWritesTheFileBackByteForByte)
{
    // Each number differs from its default and lies within its field's range, so a line that was
    // skipped or put in the wrong field shows up, and no limit alters what the save writes back.
    const std::string file =
        "COM1\r\nMODE2\r\n100\r\n200\r\n60000\r\n50000\r\n1234\r\n4321\r\n4000\r\n3\r\n-40\r\n51\r\n1\r\n# kept\r\n";
    writeFile(form.settingsPath, file);
    form.Button_Default->click();
    ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front();
    EXPECT_EQ(numbers(form), (std::vector<int32_t>{100, 200, 60000, 50000, 1234, 4321, 4000, 3, -40, 51, 1}));
    EXPECT_TRUE(form.RB_Mode2->isChecked());
    EXPECT_FALSE(form.GroupBox2->isHidden());
    form.Button_Save->click();
    EXPECT_EQ(readFile(form.settingsPath), file) << "the 14th line and the final line end survive";
}

TEST_F(FormSettings, OutOfRangeNumbersAreLimitedWithoutAMessage)
{
    // Besides the limits, this covers the number syntax: a leading blank is accepted (" 12" is 12)
    // and "$" marks hexadecimal ("$10" is 16). The top-left X ends at 65535, beyond the
    // bottom-right X of 12, and still no box appears: the corner rule belongs to leaving a field,
    // not to loading.
    writeFile(form.settingsPath,
              "COM1\r\nMODE1\r\n70000\r\n-5\r\n 12\r\n$10\r\n0\r\n99999\r\n0\r\n99\r\n5\r\n0\r\n999");
    form.Button_Default->click();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(numbers(form), (std::vector<int32_t>{65535, 0, 12, 16, 0, 65535, 1, 22, 0, 1, 250}));
}

TEST_F(FormSettings, ConversionErrorEndsTheLoadWithTheEarlierLinesApplied)
{
    writeFile(form.settingsPath, "COM1\r\nMODE2\r\n11\r\n22\r\nabc\r\n33\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7");
    form.Button_Default->click();
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"error: 'abc' is not a valid integer value."});
    EXPECT_TRUE(form.RB_Mode2->isChecked());
    EXPECT_EQ(form.Spin_TLX->Value(), 11);
    EXPECT_EQ(form.Spin_TLY->Value(), 22);
    EXPECT_EQ(form.Spin_BRX->Value(), 65535) << "untouched from here on";
    EXPECT_EQ(form.Spin_BRY->Value(), 65535);
}

TEST_F(FormSettings, HugeLineThatDoesNotConvertIsQuotedByItsBeginning)
{
    // Both lengths give far more digits than an integer holds. The box must quote the first 64
    // characters and an ellipsis whatever the length, so a damaged file cannot produce a box of a
    // million characters.
    for (const size_t length : {size_t{3000}, size_t{1} << 20}) {
        SCOPED_TRACE(length);
        dialogs.boxes.clear();
        writeFile(form.settingsPath, "COM1\r\nMODE1\r\n" + std::string(length, '1')
                                         + "\r\n0\r\n1\r\n1\r\n1\r\n1\r\n1\r\n2\r\n0\r\n1\r\n1");
        form.Button_Default->click();
        EXPECT_EQ(dialogs.boxes,
                  std::vector<std::string>{"error: '" + std::string(64, '1') + "…' is not a valid integer value."});
    }
}

TEST_F(FormSettings, EmptyFileFailsAtLineThreeAndASaveWritesAllThirteenLines)
{
    writeFile(form.settingsPath, "");
    form.Button_Default->click();
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"error: '' is not a valid integer value."});
    form.Button_Save->click();
    EXPECT_EQ(readFile(form.settingsPath), FirstRunFile);
}

TEST_F(FormSettings, PortLineSelectsByPositionAndAnUnknownOneKeepsTheSelection)
{
    // COM1 is already entry 0, so COM2 becomes entry 1.
    form.CB_Ports->addItem("COM2");
    struct Case {
        const char* line;
        int index;
        std::string port;
    } cases[] = {
        {"COM2", 1, "COM2"}, {"com1", 1, "COM2"},  {"COM1 ", 1, "COM2"},
        {"COM1", 0, "COM1"}, {"COM3", -1, "COM1"}, // no such entry: none selected, the port falls back to COM1
    };
    // The cases share one form and depend on their order: "com1" and "COM1 " expect index 1
    // because the first case selected COM2. Neither a difference in case nor a trailing blank
    // matches an entry.
    for (const Case& c : cases) {
        writeFile(form.settingsPath,
                  std::string(c.line) + "\r\nMODE1\r\n0\r\n0\r\n1\r\n1\r\n1\r\n1\r\n1\r\n2\r\n0\r\n1\r\n1");
        form.Button_Default->click();
        EXPECT_EQ(form.CB_Ports->currentIndex(), c.index) << c.line;
        EXPECT_EQ(form.ComPort1->Port(), c.port) << c.line;
    }
    form.Button_Save->click();
    // Eight characters are compared: the CRLF of the empty port line (2), "MODE1" (5) and the next
    // carriage return (1).
    EXPECT_EQ(readFile(form.settingsPath).substr(0, 8), "\r\nMODE1\r") << "no entry selected saves an empty line";
    EXPECT_TRUE(dialogs.boxes.empty());
}

// As a user of a map that lists more than four ports: COM5 chosen and saved
// is the port that the next start opens.
TEST_F(FormSettings, PortSavedAsCom5IsTheOneTheNextStartOpens)
{
    // COM1 to COM4 lead to paths that do not exist, and COM5 alone leads to the test's device. A
    // start that opened another port would show an error box and send the device nothing.
    std::string map;
    for (int n = 1; n <= 4; ++n)
        map += "COM" + std::to_string(n) + "=" + peer.folder().toStdString() + "/absent" + std::to_string(n) + "\n";
    map += "COM5=" + peer.slavePath() + "\n";
    peer.writePortMap(map);
    for (int n = 2; n <= 5; ++n)
        form.CB_Ports->addItem(QString("COM%1").arg(n)); // as a start with this map lists them
    // Entry 4 is COM5, since the list counts from 0.
    form.CB_Ports->setCurrentIndex(4);
    form.Button_Save->click();
    ASSERT_EQ(readFile(form.settingsPath).substr(0, 6), "COM5\r\n");

    // The second window's services are declared before it, so they are destroyed after it. It
    // shares the settings file and the port map with the first window, whose link was not started
    // and so does not hold the port.
    RecordingDialogs nextDialogs;
    RecordingShell nextShell;
    DesktopUrlOpener nextUrls;
    SystemTrayHost nextTrayHost;
    LinkParts nextLink;
    TForm1 next({nextDialogs, injector, autostart, peer.folder().toStdString() + "/nalvero.bin", peer.portMapPath(),
                 form.settingsPath, nextShell, nextUrls, nextTrayHost, nextLink});
    next.FormCreate();
    TForm1Probe::makeWindow(next); // it stays in the tray
    EXPECT_EQ(next.CB_Ports->currentText(), "COM5");
    EXPECT_EQ(next.ComPort1->Port(), "COM5");
    EXPECT_EQ(peer.expect(1), Bytes{0xFF}) << "the setup request reaches the device on COM5";
    EXPECT_TRUE(nextDialogs.boxes.empty()) << nextDialogs.boxes.front();
}

TEST_F(FormSettings, RevertWhileRunningKeepsTheLinkForTheSamePortAndStopsItForAnother)
{
    form.CB_Ports->addItem("COM2");
    startAndComplete();
    // The running link must survive this load because the port is unchanged; the top-left X of 5
    // shows that the numbers were applied all the same.
    writeFile(form.settingsPath,
              "COM1\r\nMODE1\r\n5\r\n0\r\n65535\r\n65535\r\n32767\r\n32767\r\n2500\r\n12\r\n-1000\r\n26\r\n125");
    form.Button_Default->click();
    EXPECT_TRUE(form.running());
    EXPECT_EQ(form.Spin_TLX->Value(), 5) << "applied at once";

    // Another port stops the link without starting it again: the caption is back to Start and the
    // new port is selected, ready for the user's next click.
    writeFile(form.settingsPath,
              "COM2\r\nMODE1\r\n6\r\n0\r\n65535\r\n65535\r\n32767\r\n32767\r\n2500\r\n12\r\n-1000\r\n26\r\n125");
    form.Button_Default->click();
    EXPECT_FALSE(form.running());
    EXPECT_EQ(form.Button_Stop->text(), "&Start");
    EXPECT_EQ(form.CB_Ports->currentText(), "COM2");
    EXPECT_EQ(form.ComPort1->Port(), "COM2");
    EXPECT_EQ(form.Spin_TLX->Value(), 6);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FormSettings, RevertWithoutAFileSaysSoAndChangesNothing)
{
    // The unlink has to succeed, which shows that a settings file was there until now.
    ASSERT_EQ(::unlink(form.settingsPath.c_str()), 0);
    form.Button_Default->click();
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"error: Cannot open file " + form.settingsPath + "."});
    // The designed defaults, which the failed revert must leave as they were.
    EXPECT_EQ(numbers(form), (std::vector<int32_t>{0, 0, 65535, 65535, 32767, 32767, 2500, 12, -1000, 26, 125}));
}

// Leaving a field, as a user does: type, then move the focus on.
class FormCorners : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        form.show();
        form.activateWindow();
        // Qt gives keyboard focus to widgets of the active window, and the corner rules run when
        // focus leaves a field. A fatal failure here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    void type(TSpinEdit* field, const QString& text)
    {
        // Taking the focus also makes the field that had it lose it, so typing into a second field
        // runs the leave rules of the first.
        field->lineEdit()->setFocus(Qt::TabFocusReason);
        // With the old text selected, the first key replaces it; otherwise the digits would be
        // added to the old number.
        field->lineEdit()->selectAll();
        QTest::keyClicks(field->lineEdit(), text);
    }
    void leaveTo(TSpinEdit* next) { next->lineEdit()->setFocus(Qt::TabFocusReason); }
};

TEST_F(FormCorners, TopLeftBeyondBottomRightResetsThatAxisWithItsMessage)
{
    // 99999 is beyond the bottom-right X of 65535, so both X fields return to their defaults, 0
    // and 65535, while Y is not touched.
    type(form.Spin_TLX, "99999");
    leaveTo(form.Spin_TLY);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"message: DP-X powinien być większy niż GL-X!"});
    EXPECT_EQ(form.Spin_TLX->text(), "0");
    EXPECT_EQ(form.Spin_BRX->text(), "65535");

    dialogs.boxes.clear();
    type(form.Spin_TLY, "300");
    type(form.Spin_BRY, "300"); // leaving TLY is fine; BRY equal to TLY is not
    leaveTo(form.Spin_TLX);
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"message: DP-Y powinien być większy niż GL-Y!"});
    EXPECT_EQ(form.Spin_TLY->text(), "0");
    EXPECT_EQ(form.Spin_BRY->text(), "65535");
}

TEST_F(FormCorners, RuleSeesTheUnlimitedValueThenTheLimitApplies)
{
    // 70000 is greater than the top-left X of 0, so the rule is content, and the value is then cut
    // to 65535.
    type(form.Spin_BRX, "70000");
    leaveTo(form.Spin_BRY);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(form.Spin_BRX->text(), "65535");
    type(form.Spin_MX, "123456"); // no length limit and no corner rule
    leaveTo(form.Spin_MY);
    EXPECT_EQ(form.Spin_MX->text(), "65535");
    EXPECT_TRUE(dialogs.boxes.empty());
}

} // namespace
