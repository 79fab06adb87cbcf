// The main window's own handlers, with real key, mouse and screen-reader
// actions on the offscreen platform: the capture buttons, the help page that
// is never shown, page switching by keyboard and the focus order.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QWheelEvent>

#include <functional>

#include <QScreen>

#include "app/HelpPage.h"
#include "platform/widgets/QtDialogs.h"
#include "platform/widgets/SpinEdit.h"
#include "platform/widgets/TabbedNotebook.h"
#include "tests/app/FormFixture.h"
#include "tests/support/BoxAnswerer.h"

namespace {

// Indexes of the pages in tab order. Help lies between Options and About, so one step forward from
// 2 or one step back from 4 is an attempt to reach it.
constexpr int Calibration = 0, Mode = 1, Options = 2, Help = 3, About = 4;

class FormWindow : public FormFixture {
protected:
    void SetUp() override
    {
        // The base builds the common state first. The form must then be active before any test
        // runs, because Qt gives the keyboard focus only to widgets of the active window.
        FormFixture::SetUp();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        notebook = form.TabbedNotebook1;
        // Every page the notebook ever shows, in order.
        QObject::connect(notebook, &TTabbedNotebook::currentChanged, [this](int i) { shownPages.push_back(i); });
        helpPageShows.install(notebook->page(Help));
    }

    // Counts the times a widget is shown.
    struct ShowCounter : QObject {
        int shows = 0;
        void install(QWidget* w) { w->installEventFilter(this); }
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The comparison adds 1 for a show event and 0 for anything else. Returning false lets
            // the event go on to the widget, so counting does not change what the page does.
            shows += e->type() == QEvent::Show;
            return false;
        }
    };

    // The key goes to the target given, whether or not it has the focus. Tests that depend on the
    // focus must set or check it themselves.
    void key(QWidget* target, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(target, static_cast<Qt::Key>(k), modifiers);
    }
    void clickTab(int index)
    {
        QTest::mouseClick(notebook->tabBar(), Qt::LeftButton, {}, notebook->tabBar()->tabRect(index).center());
    }
    void pressAccessibly(QObject* object)
    {
        // Takes the route a screen reader takes, through the accessibility interface and not
        // through a mouse or key event. The assertions leave only this helper when they fail, not
        // the test that called it.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
        ASSERT_NE(iface, nullptr);
        ASSERT_NE(iface->actionInterface(), nullptr);
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    void goTo(int page)
    {
        // Passes if the call switched the page or if the page was already shown. It cannot be used
        // for Help, which refuses the switch. The record is cleared afterwards, so this
        // preparatory switch is not counted among those under test.
        ASSERT_TRUE(notebook->setCurrentIndex(page) || notebook->currentIndex() == page);
        shownPages.clear();
    }
    QWidget* focused() const { return QApplication::focusWidget(); }
    std::string helpUrl() const { return form.helpUrl.toString().toStdString(); }

    TTabbedNotebook* notebook = nullptr;
    // Filled by the notebook's currentChanged signal. A switch away and straight back would leave
    // two entries here, although the current index would look untouched.
    std::vector<int> shownPages;
    ShowCounter helpPageShows;
};

// ---- Capture -------------------------------------------------------------------

const std::string NotAnInteger = "error: '(N/A)' is not a valid integer value.";

// The program's icon offers every size a frame, a panel or a tray asks for,
// each drawn when first asked, and sizes between them drawn to fit.
TEST_F(FormWindow, TheProgramIconComesInEverySizeAskedFor)
{
    const QIcon icon = form.windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}));
    // 20 and 40 are not among the offered sizes: one lies between 16 and 22, the other between 32
    // and 48. They exercise the drawing to fit.
    for (const QSize size : sizes + QList<QSize>{{20, 20}, {40, 40}}) {
        SCOPED_TRACE(size.width());
        const QImage image = icon.pixmap(size).toImage();
        EXPECT_EQ(image.size(), size);
        int drawn = 0;
        // Counts the pixels that are not fully transparent. At 16 by 16 there are 256 pixels, so
        // more than 64 must be drawn; an empty image of the right size would fail.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(drawn, image.width() * image.height() / 4) << "mostly blank";
    }
}

TEST_F(FormWindow, CaptureConvertsTheLabelsXFirstLimitedAndWithoutTheCornerRule)
{
    startAndComplete();
    struct Case {
        const char* x;
        const char* y;
        QString tlx, tly; // the fields afterwards, from 111 and 222
        std::vector<std::string> boxes;
    };
    // X is stored before Y is converted. With "123" and "(N/A)" the X field therefore keeps 123
    // while Y stays at 222, and a failure in X ends the capture after a single box. Values above
    // 65535 are cut to 65535 without a message.
    const std::vector<Case> cases = {
        {"54001", "47578", "54001", "47578", {}},
        {"(N/A)", "(N/A)", "111", "222", {NotAnInteger}}, // X fails: neither changes
        {"123", "(N/A)", "123", "222", {NotAnInteger}},
        {"70000", "65536", "65535", "65535", {}},
        {"0", "0", "0", "0", {}}, // the top-left at the bottom-right's right: no message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " " + c.y);
        // Known values go in before each case, so a field the capture left alone can be told from
        // one it wrote.
        form.Spin_TLX->setText("111");
        form.Spin_TLY->setText("222");
        // With the bottom-right X at 0, every captured top-left X breaks the corner rule, even 0,
        // since equal counts as a violation. An empty list of boxes thus shows that the capture
        // itself does not apply the rule.
        form.Spin_BRX->setValue(0);
        form.XLabel->setText(c.x);
        form.YLabel->setText(c.y);
        dialogs.boxes.clear();
        form.Button_TL->click();
        EXPECT_EQ(form.Spin_TLX->text(), c.tlx);
        EXPECT_EQ(form.Spin_TLY->text(), c.tly);
        EXPECT_EQ(dialogs.boxes, c.boxes);
    }
    // The corner rule waits until one of the pair is next left.
    form.Spin_BRX->setFocus();
    // Moving here makes the bottom-right X lose the focus, and that runs the rule. The last case
    // left 0 against 0, so one message appears and the pair is reset to 0 and 65535.
    form.Spin_TLX->setFocus();
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"message: DP-X powinien być większy niż GL-X!"});
    EXPECT_EQ(form.Spin_TLX->text(), "0");
    EXPECT_EQ(form.Spin_BRX->text(), "65535");
}

TEST_F(FormWindow, EachCaptureButtonFillsItsPairFromTheStreamByMouseKeyAndScreenReader)
{
    EXPECT_FALSE(form.Button_TL->isEnabled()) << "nothing to capture before a handshake";
    startAndComplete();
    peer.send({0x10, 100, 0x20, 0, 0x30, 0, 0x40, 200}); // head up right: X 43690, Y 21845
    // The bytes arrive through the event loop, so X is waited for. Y is then read at once, which
    // needs both labels to be up to date by the time X shows. The two values differ, so swapped
    // axes would be noticed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.XLabel->text() == "43690"; }, 5000));
    ASSERT_EQ(form.YLabel->text(), "21845");

    QTest::mouseClick(form.Button_TL, Qt::LeftButton);
    EXPECT_EQ(form.Spin_TLX->text(), "43690");
    EXPECT_EQ(form.Spin_TLY->text(), "21845");

    // The accelerator is sent to "&OK", not to the capture button, so it must work from elsewhere
    // in the window. The result is waited for and not expected within the same call.
    key(form.Button_OK, Qt::Key_P, Qt::AltModifier); // "Ustaw D&P"
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Spin_BRX->text() == "43690"; }, 5000));
    EXPECT_EQ(form.Spin_BRY->text(), "21845");

    goTo(Mode);
    // The middle's button and fields can be reached only in this mode; in the other one the page
    // offers the smoothing slider instead.
    form.RB_Mode2->setChecked(true);
    key(form.Button_OK, Qt::Key_R, Qt::AltModifier); // "Ustaw Ś&R"
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Spin_MX->text() == "43690"; }, 5000));
    EXPECT_EQ(form.Spin_MY->text(), "21845");

    // Overwrites the value the accelerator captured. Without this the next wait would succeed at
    // once, even if the press did nothing.
    form.Spin_MX->setValue(1);
    pressAccessibly(form.Button_Middle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Spin_MX->text() == "43690"; }, 5000));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FormWindow, AFocusedFieldIsLeftAndItsRuleRunsBeforeTheCapture)
{
    startAndComplete();
    form.XLabel->setText("30000");
    form.YLabel->setText("40000");
    // The top-left X typed equal to the bottom-right X: leaving it is a
    // violation, which resets the X pair. Run after the capture, it would
    // also undo the captured bottom-right X.
    form.Spin_TLX->setFocus();
    // Traced: 65535 against 65535 is a violation, so leaving the field resets the pair to 0 and
    // 65535. The capture then writes 30000 and 40000, giving the final 0 and 30000.
    form.Spin_TLX->setText("65535");
    key(form.Spin_TLX->lineEdit(), Qt::Key_P, Qt::AltModifier);
    // Waits on Y because the capture stores it after X; once Y has arrived, X is in place too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Spin_BRY->text() == "40000"; }, 5000));
    EXPECT_EQ(dialogs.boxes, std::vector<std::string>{"message: DP-X powinien być większy niż GL-X!"});
    EXPECT_EQ(form.Spin_TLX->text(), "0");
    EXPECT_EQ(form.Spin_BRX->text(), "30000");
    EXPECT_EQ(focused(), form.Button_BR);
}

TEST_F(FormWindow, AltPCapturesOnTheCalibrationPageAndSelectsPositionModeOnTheModePage)
{
    startAndComplete();
    // Label values unlike the field's 65535, so a capture wrongly triggered from the other page
    // would show as 5 in the bottom-right X.
    form.XLabel->setText("5");
    form.YLabel->setText("6");
    goTo(Mode);
    form.RB_Mode2->setChecked(true);
    key(form.Button_OK, Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.RB_Mode1->isChecked(); }, 5000));
    key(form.Button_OK, Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.RB_Mode2->isChecked(); }, 5000));
    EXPECT_EQ(form.Spin_BRX->text(), "65535") << "the hidden button took no key";
}

// ---- The help page ------------------------------------------------------------

TEST_F(FormWindow, HelpPageIsTheProgramsOwnPageBesideIt)
{
    // The expected address holds only for the default page name, which is looked up in the
    // program's folder. A build configured with another address skips the test.
    if (configuredHelpAddress() != "pomoc.html")
        GTEST_SKIP() << "built with a help page elsewhere";
    EXPECT_EQ(helpUrl(), "file://" + peer.folder().toStdString() + "/pomoc.html");
}

TEST_F(FormWindow, EveryRouteToTheHelpTabOpensThePageOnceAndLeavesThePageShown)
{
    // Each route starts from the page in "from". Routes that step by one start at a neighbour of
    // Help, Options going forward and About going back; those that name the tab directly start at
    // Calibration.
    struct Route {
        const char* name;
        int from;
        std::function<void()> go;
    };
    QTabBar* bar = notebook->tabBar();
    const std::vector<Route> routes = {
        {"mouse on the tab", Calibration, [&] { clickTab(Help); }},
        {"its accelerator", Calibration, [&] { key(form.Button_OK, Qt::Key_M, Qt::AltModifier); }},
        {"Ctrl+Tab inside a page", Options, [&] { key(form.TB_LoopDelay, Qt::Key_Tab, Qt::ControlModifier); }},
        {"Ctrl+Tab from the bottom row", Options, [&] { key(form.Button_OK, Qt::Key_Tab, Qt::ControlModifier); }},
        {"Ctrl+PgDn", Options, [&] { key(form.Button_Stop, Qt::Key_PageDown, Qt::ControlModifier); }},
        {"Ctrl+Shift+Tab", About,
         [&] { key(form.CB_Registry, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"Ctrl+Shift+Tab as Tab with Shift", About,
         [&] { key(form.CB_Registry, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"Ctrl+PgUp", About, [&] { key(form.Button_Save, Qt::Key_PageUp, Qt::ControlModifier); }},
        {"Right on the tab bar", Options, [&] { key(bar, Qt::Key_Right); }},
        {"Left on the tab bar", About, [&] { key(bar, Qt::Key_Left); }},
        {"the wheel on the tab bar", Options,
         [&] {
             // An angle delta of -120 is one notch downwards, which asks the tab bar for the next
             // tab: from Options at 2 to Help at 3.
             QWheelEvent wheel(QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), {}, {0, -120}, Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(bar, &wheel);
         }},
        {"a program call", Calibration, [&] { EXPECT_FALSE(notebook->setCurrentIndex(Help)); }},
        {"the screen reader's press on the tab", Calibration,
         [&] {
             QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(bar);
             // The tab bar's accessible children begin with its tabs in order, so the page index
             // also picks the child.
             tabs->child(Help)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        goTo(route.from);
        urls.opened.clear();
        route.go();
        // Comparing the whole list checks the address and the count together: a route that opened
        // the page twice would give two entries.
        EXPECT_EQ(urls.opened, std::vector<std::string>{helpUrl()});
        EXPECT_EQ(notebook->currentIndex(), route.from);
        // The bar keeps its own current tab, so it is checked apart from the notebook; otherwise
        // the Help tab could stay highlighted over another page.
        EXPECT_EQ(bar->currentIndex(), route.from);
        // No change signal at all may have been sent. Switching to Help and back would pass the
        // index checks above but fail here.
        EXPECT_TRUE(shownPages.empty());
    }
    EXPECT_EQ(helpPageShows.shows, 0) << "the empty page never flashed";
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A browser that comes up slowly and takes the focus meanwhile: the key for
// the help page pressed again, while it opens or once it is up, reaches a
// window that is no longer the active one, and changes no control.
TEST_F(FormWindow, KeysForTheHelpPageChangeNoControlHoweverSlowlyTheBrowserOpens)
{
    QWidget browser;
    browser.setWindowTitle(QStringLiteral("browser"));
    browser.resize(200, 100);
    struct Case {
        const char* name;
        QWidget* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"Ctrl+PgDn on a slider", form.TB_EyeDelay, Qt::Key_PageDown, Qt::ControlModifier},
        {"Ctrl+Tab on a slider", form.TB_LoopDelay, Qt::Key_Tab, Qt::ControlModifier},
        {"Ctrl+PgUp on the autostart box", form.CB_Registry, Qt::Key_PageUp, Qt::ControlModifier},
        {"Right on the tab bar", notebook->tabBar(), Qt::Key_Right, Qt::NoModifier},
    };
    // A snapshot of slider positions, checked states and the current page. Two snapshots can be
    // compared entry by entry because the same widgets are listed in the same order each time.
    const auto state = [&] {
        std::vector<int> values;
        for (QSlider* s : form.findChildren<QSlider*>())
            values.push_back(s->value());
        for (QAbstractButton* b : form.findChildren<QAbstractButton*>())
            values.push_back(b->isChecked());
        values.push_back(notebook->currentIndex());
        return values;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts beside Help on the side the key comes from: Ctrl+PgUp steps back from About at 4,
        // the other keys step forward from Options at 2.
        goTo(c.key == Qt::Key_PageUp ? About : Options);
        c.focus->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(focused(), c.focus);
        const std::vector<int> before = state();
        urls.opened.clear();
        // Limits the nested key press to one. That press may open the page again and so re-enter
        // this callback; without the flag it could repeat without end.
        bool again = true;
        urls.whileOpening = [&] {
            browser.show();
            browser.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&browser));
            if (again) {
                again = false;
                key(c.focus, c.key, c.modifiers); // pressed again while the browser comes up
            }
        };
        // The first press, made while the form is still active. The callback takes the focus away
        // before this call returns.
        key(c.focus, c.key, c.modifiers);
        // Cleared before the last press, so that a further opening does not run the callback
        // again.
        urls.whileOpening = nullptr;
        key(c.focus, c.key, c.modifiers); // and once it is up
        // A slider takes PageDown as a page step of its own, so a key that slipped through would
        // show up as a changed value here.
        EXPECT_EQ(state(), before);
        // Only asks that the page was opened. How many of the repeated presses also open it is
        // left free.
        EXPECT_FALSE(urls.opened.empty());
        // Gives the activation back to the form; the next case could not put the focus on its
        // control otherwise.
        browser.hide();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
}

TEST_F(FormWindow, EachPressOfADoubleClickIsAnAttemptAndTheDoubleClickItselfNone)
{
    // What a double click delivers: press, release, press, double click, release.
    QTabBar* bar = notebook->tabBar();
    const QPoint at = bar->tabRect(Help).center();
    // The plain click and the single press after it account for the two expected addresses. The
    // double-click event that follows must add no third.
    QTest::mouseClick(bar, Qt::LeftButton, {}, at);
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    QTest::mouseDClick(bar, Qt::LeftButton, {}, at);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    EXPECT_EQ(urls.opened, (std::vector<std::string>{helpUrl(), helpUrl()}));
    EXPECT_EQ(notebook->currentIndex(), Calibration);
}

// ---- Pages by keyboard, and the focus ------------------------------------------

TEST_F(FormWindow, KeyboardPageSwitchesMoveTheFocusIntoThePage)
{
    struct Case {
        const char* name;
        std::function<void()> go;
        int page;
        QWidget* focus;
    };
    // The cases form a chain, each starting on the page where the one before ended: Mode, Options,
    // About, Calibration, Mode, Calibration, then About. Reordering them or adding one in the
    // middle changes what the stepping keys reach.
    const std::vector<Case> cases = {
        {"Alt+T", [&] { key(form.Button_OK, Qt::Key_T, Qt::AltModifier); }, Mode, form.RB_Mode1},
        {"Alt+C", [&] { key(form.RB_Mode1, Qt::Key_C, Qt::AltModifier); }, Options, form.TB_LoopDelay},
        {"Alt+G", [&] { key(form.TB_LoopDelay, Qt::Key_G, Qt::AltModifier); }, About, form.CB_Registry},
        // The capture buttons are disabled until a handshake: the first field.
        {"Ctrl+Tab, round from the last page", [&] { key(form.CB_Registry, Qt::Key_Tab, Qt::ControlModifier); },
         Calibration, form.Spin_TLX->lineEdit()},
        {"Ctrl+PgDn from the bottom row", [&] { key(form.Button_Stop, Qt::Key_PageDown, Qt::ControlModifier); }, Mode,
         form.RB_Mode1},
        {"Ctrl+Shift+Tab", [&] { key(form.RB_Mode1, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier); },
         Calibration, form.Spin_TLX->lineEdit()},
        {"Ctrl+PgUp, round from the first page", [&] { key(form.Button_OK, Qt::Key_PageUp, Qt::ControlModifier); },
         About, form.CB_Registry},
        // The letter of the page shown: nothing to change, the focus still moves.
        {"Alt+G on the page shown, from the bottom row",
         [&] {
             form.Button_Save->setFocus();
             key(form.Button_Save, Qt::Key_G, Qt::AltModifier);
         },
         About, form.CB_Registry},
        {"Alt+G on the page shown, from the tab bar",
         [&] {
             notebook->tabBar()->setFocus();
             key(notebook->tabBar(), Qt::Key_G, Qt::AltModifier);
         },
         About, form.CB_Registry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.go();
        EXPECT_EQ(notebook->currentIndex(), c.page);
        EXPECT_EQ(focused(), c.focus);
    }
    // Stepping on from About at 4 wraps to 0, and back from 0 wraps to 4. No case lands on Help,
    // so nothing may have been opened.
    EXPECT_TRUE(urls.opened.empty());
}

TEST_F(FormWindow, ArrowsOnTheTabBarKeepTheFocusThereAndMouseClicksLeaveItAlone)
{
    notebook->tabBar()->setFocus(Qt::TabFocusReason);
    key(notebook->tabBar(), Qt::Key_Right);
    EXPECT_EQ(notebook->currentIndex(), Mode);
    EXPECT_EQ(focused(), notebook->tabBar());
    key(notebook->tabBar(), Qt::Key_Left);
    // From Mode at 1 the first Left reaches 0 and this one must stay there, unlike Ctrl+PgUp,
    // which goes round to the last page.
    key(notebook->tabBar(), Qt::Key_Left); // no wrapping round
    EXPECT_EQ(notebook->currentIndex(), Calibration);

    form.Button_Save->setFocus();
    // The mouse changes the page, yet the focus stays on the button in the bottom row, whereas a
    // keyboard switch would move it into the page.
    clickTab(About);
    EXPECT_EQ(notebook->currentIndex(), About);
    EXPECT_EQ(focused(), form.Button_Save);
}

// Tab from "&OK" through the window and back, on each page.
std::vector<QWidget*> tabWalk(QWidget* start)
{
    std::vector<QWidget*> walk;
    start->setFocus(Qt::TabFocusReason);
    // The start is listed once, at the front, and the walk ends when the focus returns to it. The
    // limit of 30 ends a walk that never comes back, whose long list then fails the caller's
    // comparison.
    for (int i = 0; i < 30; ++i) {
        walk.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == start)
            break;
    }
    return walk;
}

// The page tabs in the window's font, each whole, all five in view.
TEST_F(FormWindow, PageTabsAreInTheWindowsFontAndFitWhole)
{
    QTabBar* bar = notebook->tabBar();
    EXPECT_EQ(bar->font().pointSize(), form.font().pointSize());
    EXPECT_EQ(bar->font().pointSize(), 8);
    ASSERT_EQ(bar->count(), 5);
    for (int i = 0; i < bar->count(); ++i) {
        SCOPED_TRACE(i);
        QString caption = bar->tabText(i);
        // The ampersand marks the accelerator and is not drawn as a character, so it is removed
        // before the caption is measured.
        caption.remove(QLatin1Char('&'));
        EXPECT_GT(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(caption)) << "not cut";
        // Tabs that need more room than the notebook has would run past its right edge.
        EXPECT_LE(bar->tabRect(i).right(), notebook->width());
    }
}

// Shift+Tab from "&OK" through the window and back.
std::vector<QWidget*> backtabWalk(QWidget* start)
{
    std::vector<QWidget*> walk;
    start->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 30; ++i) {
        walk.push_back(QApplication::focusWidget());
        // Qt reports Shift+Tab as the Backtab key with Shift held, so both are sent.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        if (QApplication::focusWidget() == start)
            break;
    }
    return walk;
}

// Shift+Tab reaches what Tab reaches, in the reverse order, on every page
// whether the device runs or not; the pages are reached by their Alt letters,
// as a keyboard user reaches them.
TEST_F(FormWindow, ShiftTabWalksTheTabOrderBackwardsOnEveryPageInBothRunStates)
{
    struct Page {
        int index;
        Qt::Key letter;
    };
    // Help is left out because its letter opens the address and leaves the page unchanged, so the
    // index check below could not pass.
    const std::vector<Page> pages = {{Calibration, Qt::Key_K},
                                     {Mode, Qt::Key_T},
                                     {Options, Qt::Key_C},
                                     {About, Qt::Key_G}};
    const auto check = [&](const char* state) {
        for (const Page& page : pages) {
            SCOPED_TRACE(std::string(state) + ", page " + std::to_string(page.index));
            key(focused(), page.letter, Qt::AltModifier);
            ASSERT_EQ(notebook->currentIndex(), page.index);
            const std::vector<QWidget*> forward = tabWalk(form.Button_OK);
            std::vector<QWidget*> expected = {form.Button_OK};
            // Reverses the forward walk but keeps "&OK" in front. A walk of OK, A, B, C gives C,
            // B, A once rend() - 1 drops the OK at the end, so OK, C, B, A is expected.
            expected.insert(expected.end(), forward.rbegin(), forward.rend() - 1);
            EXPECT_EQ(backtabWalk(form.Button_OK), expected);
        }
    };
    check("stopped");
    startAndComplete();
    check("running");
    // This mode puts other controls on the Mode page, the middle's button and fields and two
    // sliders, so the order is checked once more.
    form.RB_Mode2->setChecked(true);
    check("running, direction mode");
}

TEST_F(FormWindow, FocusOrderStartsAtOkAndRunsThroughThePageShown)
{
    EXPECT_EQ(focused(), form.Button_OK) << "where the window first puts the focus";
    QWidget* const bar = notebook->tabBar();
    // These four come first on every page and "&Stop" comes last; only the part between them
    // depends on the page shown.
    const std::vector<QWidget*> head = {form.Button_OK, form.Button_Save, form.Button_Default, bar};

    const auto expected = [&](std::vector<QWidget*> page) {
        std::vector<QWidget*> all = head;
        all.insert(all.end(), page.begin(), page.end());
        all.push_back(form.Button_Stop);
        return all;
    };
    // Stopped: the capture buttons and "&Ustaw" are disabled.
    EXPECT_EQ(tabWalk(form.Button_OK), expected({form.Spin_TLX->lineEdit(), form.Spin_TLY->lineEdit(),
                                                 form.Spin_BRX->lineEdit(), form.Spin_BRY->lineEdit()}));
    goTo(Mode);
    // Only the checked radio button is a Tab stop, as Qt does for an exclusive group; the arrow
    // keys reach the other one.
    EXPECT_EQ(tabWalk(form.Button_OK), expected({form.RB_Mode1, form.TB_Smooth}));
    goTo(Options);
    EXPECT_EQ(tabWalk(form.Button_OK), expected({form.TB_LoopDelay, form.TB_EyeDelay, form.CB_Ports}));
    goTo(About);
    EXPECT_EQ(tabWalk(form.Button_OK), expected({form.CB_Registry}));

    // Running: the capture buttons come first; the port cannot be changed.
    startAndComplete();
    goTo(Calibration);
    EXPECT_EQ(tabWalk(form.Button_OK),
              expected({form.Button_TL, form.Button_BR, form.Spin_TLX->lineEdit(), form.Spin_TLY->lineEdit(),
                        form.Spin_BRX->lineEdit(), form.Spin_BRY->lineEdit()}));
    goTo(Mode);
    form.RB_Mode2->setChecked(true);
    EXPECT_EQ(tabWalk(form.Button_OK), expected({form.RB_Mode2, form.Button_Middle, form.Spin_MX->lineEdit(),
                                                 form.Spin_MY->lineEdit(), form.TB_Idle, form.TB_Speed}));
    goTo(Options);
    // Compared with the stopped state, the port list has dropped out of the walk and the setup
    // button has joined it.
    EXPECT_EQ(tabWalk(form.Button_OK), expected({form.TB_LoopDelay, form.TB_EyeDelay, form.Button_Setup}));
}

// The first run with real message boxes: the window and the welcome box are
// centred, and when the box is gone the focus is on "&OK".
TEST(FirstRunWindow, ComesUpCentredWithTheFocusOnOkAfterTheWelcome)
{
    PtyPeer peer;
    QtDialogs dialogs;
    RecordingInjector injector;
    XdgAutostart autostart{peer.folder().toStdString() + "/config"};
    RecordingShell shell;
    RecordingUrlOpener urls;
    SystemTrayHost trayHost;
    LinkParts link;
    const std::string folder = peer.folder().toStdString();
    TForm1 form{{dialogs, injector, autostart, folder + "/nalvero.bin", peer.portMapPath(), folder + "/nalvero.cfg",
                 shell, urls, trayHost, link}};
    // Must be in place before the form is created and shown: the welcome box is a real one, and
    // the calls below need it answered to return.
    BoxAnswerer answerer;
    form.FormCreate();
    form.ShowAndActivate();
    ASSERT_EQ(answerer.seen.size(), 1u);
    // Compares just the six leading characters, so the rest of the greeting can change without
    // breaking the test.
    EXPECT_EQ(answerer.seen[0].text.substr(0, 6), "Witaj!");

    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), form.Button_OK);
    const QPoint centre = form.screen()->availableGeometry().center();
    for (const QRect& r : {answerer.seen[0].frame, form.frameGeometry()}) {
        // One pixel is allowed for rounding. In an area 800 wide the centre is 399; a window 301
        // wide placed at 249 has its centre at 399, but placed at 250 it has it at 400.
        EXPECT_LE(std::abs(r.center().x() - centre.x()), 1);
        EXPECT_LE(std::abs(r.center().y() - centre.y()), 1);
    }
}

} // namespace
