// The main window steering the pointer from the report stream: the position
// labels, the selected mode read from the window's controls at each frame, and
// the mode-switch reset. The eyes' buttons and their release are the
// session's (tests/driver).
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>

#include "app/PositionLabel.h"
#include "platform/input/MouseEvent.h"
#include "platform/widgets/SpinEdit.h"
#include "tests/app/FormFixture.h"
#include "tests/app/FormProbe.h"

namespace {

using FormPointer = FormFixture;
using Call = RecordingInjector::Call;

constexpr uint32_t Absolute = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;

TEST_F(FormPointer, FrameShowsTheEstimateAndMovesThePointerInTheSelectedMode)
{
    startAndComplete();
    peer.send({0x10, 26, 0x20, 25, 0x30, 25, 0x40, 25});
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 1; }, 5000));
    EXPECT_EQ(form.XLabel->text(), "32443");
    EXPECT_EQ(form.YLabel->text(), "33092");
    EXPECT_EQ(injector.calls, (std::vector<Call>{{Absolute, 32443, 33092}}));

    // Direction mode, read at the next frame: a step from the centre, which
    // the window's number fields hold.
    form.RB_Mode2->setChecked(true);
    form.Spin_MX->setText("0");
    injector.calls.clear();
    peer.send({0x40, 25});
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 2; }, 5000));
    ASSERT_EQ(injector.calls.size(), 1u);
    EXPECT_EQ(injector.calls[0].flags, MOUSEEVENTF_MOVE);
    EXPECT_GT(injector.calls[0].dx, 0) << "head right of a centre at 0";
    EXPECT_EQ(form.pointerState().pointerX, injector.calls[0].dx);
}

// The labels read as the latest estimate whenever they are read (the capture
// reads them back), but are drawn only when on the screen, and then at a
// bounded rate with the latest value last. What is drawn is the QLabel's text.
TEST_F(FormPointer, LabelsReadTheLatestButAreDrawnOnlyOnTheScreenAndAtABoundedRate)
{
    const auto drawn = [](TPositionLabel* l) { return static_cast<QLabel*>(l)->text(); };
    startAndComplete();
    peer.send({0x10, 26, 0x20, 25, 0x30, 25, 0x40, 25});
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 1; }, 5000));
    EXPECT_EQ(drawn(form.XLabel), "32443") << "the first value at once";

    // Hidden in the tray: the value is kept, and captured, but not drawn.
    form.Button_OK->click();
    ASSERT_FALSE(form.isVisible());
    peer.send({0x10, 25, 0x20, 25, 0x30, 25, 0x40, 25});
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() == 2; }, 5000));
    EXPECT_EQ(form.XLabel->text(), "32767");
    EXPECT_EQ(form.YLabel->text(), "32767");
    EXPECT_EQ(drawn(form.XLabel), "32443");
    form.Button_MiddleClick();
    EXPECT_EQ(form.Spin_MX->text(), "32767");
    EXPECT_EQ(form.Spin_MY->text(), "32767");

    // Shown again, it shows the latest; a burst of values is drawn once
    // more at most before the latest is on the screen.
    form.TrayIconClick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(drawn(form.XLabel), "32767");
    QStringList seen;
    for (int32_t x = 1; x <= 50; ++x) {
        form.XLabel->showPosition(x);
        if (seen.isEmpty() || seen.back() != drawn(form.XLabel))
            seen.push_back(drawn(form.XLabel));
        EXPECT_EQ(form.XLabel->text(), QString::number(x));
    }
    EXPECT_LE(seen.size(), 2) << seen.join(' ').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return drawn(form.XLabel) == "50"; }, 5000));
}

TEST_F(FormPointer, SwitchingToPositionModeResetsThePointerOnlyOnAChange)
{
    TForm1Probe::setPointer(form, {100, 200});
    form.RB_Mode1->setChecked(true); // already selected: nothing happens
    EXPECT_EQ(form.pointerState(), (PointerState{100, 200}));
    form.RB_Mode2->setChecked(true);
    EXPECT_EQ(form.pointerState(), (PointerState{100, 200}));
    EXPECT_TRUE(form.GroupBox1->isHidden());
    EXPECT_FALSE(form.GroupBox2->isHidden());
    form.RB_Mode1->click();
    EXPECT_EQ(form.pointerState(), (PointerState{32767, 32767}));
    EXPECT_FALSE(form.GroupBox1->isHidden());
    EXPECT_TRUE(form.GroupBox2->isHidden());
}

} // namespace
