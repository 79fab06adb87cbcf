// The tray icon component against a recording notification area: the records
// it sends, the dispatch of the callback message, the press and menu rules,
// and what it does to the owner window's procedure.
#include <QApplication>
#include <QCursor>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/TrayIcon.h"
#include "tests/support/RecordingShell.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Log = std::vector<std::string>;

// The form's own procedure records what reaches it and answers 77.
constexpr LRESULT kOwnResult = 77;

// A message window of the form's that records being brought forward.
class RecordingWindow : public MessageWindow {
public:
    // Each message is logged in decimal as "own msg wParam lParam", so 0x201 shows up as 513. The
    // result 77 tells an answer from this procedure apart from the tray icon's own 0 and 1.
    RecordingWindow(QObject* parent, Log& log)
        : MessageWindow(parent,
                        [&log](HWND, UINT msg, WPARAM w, LPARAM l) {
                            log.push_back("own " + std::to_string(msg) + " " + std::to_string(w) + " "
                                          + std::to_string(l));
                            return kOwnResult;
                        }),
          log_(log)
    {
    }
    // Goes into the same log as the messages, so a test can check when it happens relative to
    // them.
    void BringToForeground() override { log_.push_back("foreground"); }

private:
    Log& log_;
};

// A menu that records its popup instead of showing it.
class RecordingMenu : public TPopupMenu {
public:
    explicit RecordingMenu(Log& log) : log_(log) {}
    void Popup(int X, int Y) override
    {
        log_.push_back("popup " + std::to_string(X) + "," + std::to_string(Y) + " from "
                       + (PopupComponent ? PopupComponent->objectName().toStdString() : "none"));
        if (whilePopped)
            whilePopped();
    }
    // Runs inside Popup, before it returns, and stands in for what happens while a real menu is
    // open.
    std::function<void()> whilePopped;

private:
    Log& log_;
};

// The form gets its message window before any icon is made, so the icons hook this recording
// window and do not create one. Window, menu and event handlers write to one log, which makes the
// order between them testable.
class TrayIconTest : public ::testing::Test {
protected:
    TrayIconTest()
    {
        form.setObjectName("Form1");
        window = new RecordingWindow(&form, log);
    }

    // Sets every handler, so a test takes away those it wants missing. Only the icon made last is
    // the expected sender; an event from an earlier one would be logged as "(wrong sender)".
    std::unique_ptr<TTrayIcon> makeIcon()
    {
        auto icon = std::make_unique<TTrayIcon>(&form, shell);
        icon->OnClick = [this](QObject* s) { log.push_back(std::string("OnClick") + sender(s)); };
        icon->OnDblClick = [this](QObject* s) { log.push_back(std::string("OnDblClick") + sender(s)); };
        icon->OnMouseDown = [this](QObject* s) { log.push_back(std::string("OnMouseDown") + sender(s)); };
        icon->OnMouseMove = [this](QObject* s) { log.push_back(std::string("OnMouseMove") + sender(s)); };
        icon->OnMouseUp = [this](QObject* s) { log.push_back(std::string("OnMouseUp") + sender(s)); };
        current = icon.get();
        return icon;
    }

    // Every event gets the tray icon as Sender; anything else is marked.
    std::string sender(QObject* s) const { return s == current ? "" : " (wrong sender)"; }

    // Sends what the shell would for the form's first icon, message 1025 with identifier 1. Icons
    // made while another exists need their own numbers.
    LRESULT callback(LPARAM mouseMessage) { return SendMessage(window->Handle(), 1025, 1, mouseMessage); }

    QWidget form;
    RecordingWindow* window;
    RecordingShell shell;
    Log log;
    TTrayIcon* current = nullptr;
};

QIcon solidIcon(Qt::GlobalColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

TEST_F(TrayIconTest, FirstIconOfAFormAddsRecordWithIdentifierOneAndMessage1025)
{
    auto icon = makeIcon();
    EXPECT_THAT(shell.calls, IsEmpty()) << "construction sends nothing";
    icon->AddToTray();

    ASSERT_EQ(shell.calls.size(), 1u);
    const ShellCall& add = shell.calls[0];
    EXPECT_EQ(add.action, NIM_ADD);
    // The 64-byte tip plus 24 bytes for the other members.
    EXPECT_EQ(add.data.cbSize, 88u);
    EXPECT_EQ(add.data.hWnd, window->Handle());
    EXPECT_NE(add.data.hWnd, 0u);
    EXPECT_EQ(add.data.uID, 1u);
    // NIF_TIP is absent because no tip has been set.
    EXPECT_EQ(add.data.uFlags, NIF_MESSAGE | NIF_ICON);
    EXPECT_EQ(add.data.uCallbackMessage, 1025u);
    // Empty icon: the stock logo, a real image.
    EXPECT_EQ(add.data.hIcon, LoadIconA(nullptr, IDI_WINLOGO));
    EXPECT_NE(add.data.hIcon, 0u);
    EXPECT_FALSE(IconFromHandle(add.data.hIcon).isNull());
    // Empty tip: no tip member, nothing written into it.
    EXPECT_EQ(std::string(add.data.szTip, sizeof add.data.szTip), std::string(64, '\0'));
    EXPECT_EQ(icon->Identifier(), 1);
    EXPECT_EQ(icon->OwnerWindow(), window->Handle());
}

// The plain QObject is a child of the form ahead of both icons, so counting all children would
// give 2 and 3. The identifier also moves the callback message: 1024 + 2 is 1026.
TEST_F(TrayIconTest, IdentifierCountsTheFormsTrayIconsOnly)
{
    QObject unrelated(&form);
    auto first = makeIcon();
    auto second = makeIcon();
    second->AddToTray();

    EXPECT_EQ(first->Identifier(), 1);
    EXPECT_EQ(second->Identifier(), 2);
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].data.uID, 2u);
    EXPECT_EQ(shell.calls[0].data.uCallbackMessage, 1026u);
    EXPECT_EQ(shell.calls[0].data.hWnd, window->Handle());
}

// Five calls in order: the add, the tip, the assigned icon, the changed image and the cleared tip.
// Each modify carries the whole state, not just the part that changed, so the icon's record still
// has the tip.
TEST_F(TrayIconTest, TipAndIconSendModifiesThatCarryThem)
{
    auto icon = makeIcon();
    icon->AddToTray();

    icon->Tip("Nalvero driver");
    TIcon red(solidIcon(Qt::red));
    icon->Icon(red);
    // Read now, because the next SetImage replaces the image and with it the handle.
    const HICON assigned = icon->Icon().Handle();
    icon->Icon().SetImage(solidIcon(Qt::blue)); // a change of the object's own image
    const HICON changed = icon->Icon().Handle();
    icon->Tip("");

    ASSERT_EQ(shell.calls.size(), 5u);
    for (size_t i = 1; i < shell.calls.size(); ++i) {
        EXPECT_EQ(shell.calls[i].action, NIM_MODIFY) << i;
        EXPECT_EQ(shell.calls[i].data.cbSize, 88u) << i;
        EXPECT_EQ(shell.calls[i].data.uID, 1u) << i;
        EXPECT_EQ(shell.calls[i].data.uCallbackMessage, 1025u) << i;
        EXPECT_EQ(shell.calls[i].data.hWnd, window->Handle()) << i;
    }
    const ShellCall& tip = shell.calls[1];
    EXPECT_EQ(tip.data.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    EXPECT_EQ(tip.tip(), "Nalvero driver");
    EXPECT_EQ(tip.data.hIcon, LoadIconA(nullptr, IDI_WINLOGO));

    const ShellCall& image = shell.calls[2];
    EXPECT_EQ(image.data.hIcon, assigned);
    EXPECT_NE(assigned, red.Handle()) << "the component keeps its own copy";
    // Looks at the image kept with the call, since the red image's handle has been given up by
    // now.
    EXPECT_EQ(image.image.pixmap(16).toImage().pixel(8, 8), QColor(Qt::red).rgb());
    EXPECT_EQ(image.tip(), "Nalvero driver");

    EXPECT_EQ(shell.calls[3].data.hIcon, changed);
    EXPECT_EQ(shell.calls[3].image.pixmap(16).toImage().pixel(8, 8), QColor(Qt::blue).rgb());

    // An emptied tip sends no tip member again.
    EXPECT_EQ(shell.calls[4].data.uFlags, NIF_MESSAGE | NIF_ICON);
    EXPECT_EQ(shell.calls[4].tip(), "");
}

// The record has 64 bytes for the tip and the last is the terminator, which leaves 63 for UTF-8
// text. With 62 letters the two-byte ż would end at byte 64, so it is dropped whole; with 61 it
// ends at 63 and fits.
TEST_F(TrayIconTest, LongTipIsCutToTheRecordAtACharacterBoundary)
{
    struct Case {
        QString tip;
        std::string sent;
    } cases[] = {
        {QString(63, 'a'), std::string(63, 'a')},
        {QString(64, 'a'), std::string(63, 'a')},
        // 62 bytes, then a two-byte letter that would straddle the end.
        {QString(62, 'a') + QString::fromUtf8("ż"), std::string(62, 'a')},
        {QString(61, 'a') + QString::fromUtf8("ż"), std::string(61, 'a') + "ż"},
    };
    auto icon = makeIcon();
    for (const Case& c : cases) {
        shell.calls.clear();
        // A modify goes out even though the icon was never added, so one call per tip is enough to
        // see the text.
        icon->Tip(c.tip);
        ASSERT_EQ(shell.calls.size(), 1u);
        EXPECT_EQ(shell.calls[0].tip(), c.sent) << c.tip.toStdString();
        EXPECT_EQ(shell.calls[0].data.szTip[63], '\0');
    }
}

// Setting the icon and tip early sends modifies that the shell refuses. The component must keep
// both values all the same, so that the add, as the third call, brings them along.
TEST_F(TrayIconTest, DesignedIconAndTipBeforeTheAddAreCarriedByTheAdd)
{
    shell.answer = false; // modifies before the add find no icon
    auto icon = makeIcon();
    icon->Icon(TIcon(solidIcon(Qt::green)));
    icon->Tip("Nalvero driver");
    shell.answer = true;
    icon->AddToTray();

    ASSERT_EQ(shell.calls.size(), 3u);
    EXPECT_EQ(shell.calls[0].action, NIM_MODIFY);
    EXPECT_EQ(shell.calls[1].action, NIM_MODIFY);
    EXPECT_EQ(shell.calls[2].action, NIM_ADD);
    EXPECT_EQ(shell.calls[2].data.hIcon, icon->Icon().Handle());
    EXPECT_EQ(shell.calls[2].tip(), "Nalvero driver");
}

// The destructor has two duties: to take the icon out of the tray and to unhook the window, so
// that no message runs into a freed object.
TEST_F(TrayIconTest, DestructionDeletesTheIconAndRestoresTheProcedure)
{
    auto icon = makeIcon();
    icon->AddToTray();
    icon.reset();

    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[1].action, NIM_DELETE);
    EXPECT_EQ(shell.calls[1].data.uID, 1u);
    EXPECT_EQ(shell.calls[1].data.hWnd, window->Handle());

    // The callback message now reaches the form's own procedure.
    EXPECT_EQ(callback(0x201), kOwnResult);
    // 513 is 0x201: the press came through with its parameters unchanged.
    EXPECT_THAT(log, ElementsAre("own 1025 1 513"));
}

// Two icons hook the same window, the second on top of the first. Removing the first takes out a
// link from below the other, and removing the second takes off the top one; both ways must end at
// the form's own procedure.
TEST_F(TrayIconTest, IconsRemovedInEitherOrderLeaveTheFormsOwnProcedure)
{
    for (const bool firstGoesFirst : {true, false}) {
        log.clear();
        auto first = makeIcon();
        auto second = makeIcon();
        if (firstGoesFirst) {
            first.reset();
            // 1026 with identifier 2 is the second icon's callback, and 0 means that it handled
            // the press.
            EXPECT_EQ(SendMessage(window->Handle(), 1026, 2, 0x201), 0) << "the later icon keeps working";
            EXPECT_THAT(log, ElementsAre("OnMouseDown"));
            log.clear();
            second.reset();
        } else {
            second.reset();
            first.reset();
        }
        // With both icons gone, both callback messages are ordinary ones to the form and get its
        // 77.
        EXPECT_EQ(SendMessage(window->Handle(), 1025, 1, 0x201), kOwnResult);
        EXPECT_EQ(SendMessage(window->Handle(), 1026, 2, 0x201), kOwnResult);
        EXPECT_THAT(log, ElementsAre("own 1025 1 513", "own 1026 2 513")) << firstGoesFirst;
    }
}

// The dispatch table for every value around the shell's mouse messages.
struct DispatchCase {
    LPARAM lParam;
    // 0 when the icon took the mouse message, 1 when the value is not one it knows.
    LRESULT result;
    const char* raised; // nullptr: nothing
};

class DispatchTest : public TrayIconTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, CallbackRaisesItsEvent)
{
    auto icon = makeIcon();
    const DispatchCase& c = GetParam();
    EXPECT_EQ(callback(c.lParam), c.result);
    if (c.raised)
        EXPECT_THAT(log, ElementsAre(c.raised));
    else
        EXPECT_THAT(log, IsEmpty());
}

// From 0x201 on, each button has three values in a row, press, release and double click, and all
// three buttons raise the same events. 0x1FF and 0x20A lie just outside the range. 0x10201 has
// 0x201 in its low word and must still be refused, so the whole value counts. The right press
// 0x204 is an ordinary press here, as no menu is assigned.
INSTANTIATE_TEST_SUITE_P(Table, DispatchTest,
                         ::testing::Values(DispatchCase{-1, 1, nullptr}, DispatchCase{0, 1, nullptr},
                                           DispatchCase{0x1FF, 1, nullptr}, DispatchCase{0x200, 0, "OnMouseMove"},
                                           DispatchCase{0x201, 0, "OnMouseDown"}, DispatchCase{0x202, 0, "OnMouseUp"},
                                           DispatchCase{0x203, 0, "OnDblClick"}, DispatchCase{0x204, 0, "OnMouseDown"},
                                           DispatchCase{0x205, 0, "OnMouseUp"}, DispatchCase{0x206, 0, "OnDblClick"},
                                           DispatchCase{0x207, 0, "OnMouseDown"}, DispatchCase{0x208, 0, "OnMouseUp"},
                                           DispatchCase{0x209, 0, "OnDblClick"}, DispatchCase{0x20A, 1, nullptr},
                                           DispatchCase{0x10201, 1, nullptr}));

// A mouse message counts as handled even when nobody listens, so the answer stays 0. The three
// presses are left out because without OnMouseDown they turn to OnClick.
TEST_F(TrayIconTest, EventWithoutHandlerIsSkipped)
{
    auto icon = makeIcon();
    icon->OnMouseMove = nullptr;
    icon->OnMouseUp = nullptr;
    icon->OnDblClick = nullptr;
    for (const LPARAM l : {0x200, 0x202, 0x203, 0x205, 0x206, 0x208, 0x209})
        EXPECT_EQ(callback(l), 0);
    EXPECT_THAT(log, IsEmpty());
}

// OnClick is the fallback for a press, for any button. With OnMouseDown set only that one is
// raised, and with neither set the press passes silently.
TEST_F(TrayIconTest, PressRaisesOnClickOnlyWithoutOnMouseDown)
{
    auto icon = makeIcon();
    icon->OnMouseDown = nullptr;
    for (const LPARAM press : {0x201, 0x204, 0x207})
        callback(press);
    EXPECT_THAT(log, ElementsAre("OnClick", "OnClick", "OnClick"));

    log.clear();
    icon->OnClick = nullptr;
    callback(0x201);
    EXPECT_THAT(log, IsEmpty());
}

// The second press arrives as 0x203, which raises OnDblClick and is no press to the fallback rule.
// That is why four messages hold just one OnClick.
TEST_F(TrayIconTest, DoubleClickInTheShellsOrderRaisesOnClickOnce)
{
    auto icon = makeIcon();
    icon->OnMouseDown = nullptr;
    for (const LPARAM l : {0x201, 0x202, 0x203, 0x202})
        callback(l);
    EXPECT_THAT(log, ElementsAre("OnClick", "OnMouseUp", "OnDblClick", "OnMouseUp"));
}

// A right press opens the menu only if one is assigned and its AutoPopup is on. In both other
// cases it must act like a press of any button, not get lost.
TEST_F(TrayIconTest, RightPressFollowsThePressRuleWhenTheMenuDoesNotPopUp)
{
    RecordingMenu menu(log);
    for (const bool assigned : {false, true}) {
        log.clear();
        auto icon = makeIcon();
        icon->OnMouseDown = nullptr;
        if (assigned) {
            menu.AutoPopup = false;
            icon->PopupMenu(&menu);
        }
        callback(0x204);
        EXPECT_THAT(log, ElementsAre("OnClick")) << (assigned ? "AutoPopup false" : "no PopupMenu");
    }
}

TEST_F(TrayIconTest, MenuRuleRunsItsStepsInOrder)
{
    RecordingMenu menu(log);
    auto icon = makeIcon();
    icon->PopupMenu(&menu);
    QCursor::setPos(123, 45);
    // Read back instead of reusing 123, 45, in case the platform puts the cursor elsewhere.
    const QPoint at = QCursor::pos();
    // One message waits before the press; the chosen item's command is
    // queued while the menu is up. Both run before the callback returns.
    PostMessage(window->Handle(), 0x10, 1, 2);
    // Queued from inside Popup, so it can only be logged before the callback returns if the icon
    // runs the queue once more after the menu closes.
    menu.whilePopped = [this] { PostMessage(window->Handle(), 0x111, 3, 4); };

    EXPECT_EQ(callback(0x204), 0);
    // The window comes forward first, the waiting message 0x10 (16) runs before the menu opens,
    // and the command 0x111 (273) runs after it closes.
    EXPECT_THAT(log, ElementsAre("foreground", "own 16 1 2",
                                 "popup " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " from Form1",
                                 "own 273 3 4"));
    EXPECT_EQ(menu.PopupComponent, &form);
}

// Messages run between bringing the window forward and the popup, and one of them may delete the
// menu. The icon has to notice this and not call Popup on a dead object.
TEST_F(TrayIconTest, MenuDestroyedWhilePendingMessagesRunIsNotPoppedUp)
{
    // On the heap, as the message handler below deletes it.
    auto menu = new RecordingMenu(log);
    auto icon = makeIcon();
    icon->PopupMenu(menu);
    // A pending message whose handling frees the menu.
    MessageWindow killer;
    killer.SetWindowProc([menu](HWND, UINT, WPARAM, LPARAM) {
        delete menu;
        return LRESULT(0);
    });
    // Only queued here; it is delivered when the right press makes the icon run the pending
    // messages.
    killer.Post(1, 0, 0);

    EXPECT_EQ(callback(0x204), 0);
    EXPECT_THAT(log, ElementsAre("foreground"));
    // The icon's own reference is cleared as well, so a later right press finds no menu.
    EXPECT_EQ(icon->PopupMenu(), nullptr);
}

// The cases are near misses: an unrelated message, the callback numbers just below and above 1025,
// and 0x201 as the message itself where the icon expects it in lParam. Each must reach the form's
// procedure unchanged and bring back its 77.
TEST_F(TrayIconTest, OtherMessagesReachThePreviousProcedureWithItsResult)
{
    auto icon = makeIcon();
    struct Case {
        UINT msg;
        WPARAM w;
        LPARAM l;
    } cases[] = {{0x10, 7, -3}, {1024, 0, 0x201}, {1026, 2, 0x201}, {0x201, 0, 0x201}};
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(SendMessage(window->Handle(), c.msg, c.w, c.l), kOwnResult);
        EXPECT_THAT(log, ElementsAre("own " + std::to_string(c.msg) + " " + std::to_string(c.w) + " "
                                     + std::to_string(c.l)));
    }
    // Posted ones go the same way.
    log.clear();
    PostMessage(window->Handle(), 0x10, 5, 6);
    QCoreApplication::processEvents();
    EXPECT_THAT(log, ElementsAre("own 16 5 6"));
}

// Tried with a plain object, a widget inside another widget, and no owner at all. The component
// still sends its records, but with window 0 and identifier 0, which makes the callback message
// 1024 + 0.
TEST(TrayIconOwner, OwnerThatIsNotAFormHooksNothing)
{
    QObject plain;
    QWidget parentForm;
    auto* child = new QWidget(&parentForm);
    QObject* owners[] = {&plain, child, nullptr};
    for (QObject* owner : owners) {
        // Outside the inner block so that it outlives the icon and records the delete sent by its
        // destructor.
        RecordingShell shell;
        {
            TTrayIcon icon(owner, shell);
            EXPECT_EQ(icon.Identifier(), 0);
            EXPECT_EQ(icon.OwnerWindow(), 0u);
            icon.Tip("t");
            icon.AddToTray();
        }
        // The modify from Tip, the add, and the delete from the destructor.
        ASSERT_EQ(shell.calls.size(), 3u);
        for (const ShellCall& call : shell.calls) {
            EXPECT_EQ(call.data.hWnd, 0u);
            EXPECT_EQ(call.data.uID, 0u);
            EXPECT_EQ(call.data.uCallbackMessage, 1024u);
        }
        EXPECT_EQ(shell.calls[2].action, NIM_DELETE);
    }
    EXPECT_EQ(parentForm.findChild<MessageWindow*>(), nullptr) << "no window was made for a non-form";
}

// Here the form has no message window, so the icon makes one as a child of the form, where
// findChild sees it. An icon must have a window to receive its callback.
TEST(TrayIconOwner, FormWithoutAWindowGetsOne)
{
    QWidget form;
    RecordingShell shell;
    TTrayIcon icon(&form, shell);
    auto* window = form.findChild<MessageWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(icon.OwnerWindow(), window->Handle());
    EXPECT_EQ(icon.Identifier(), 1);
}

} // namespace
