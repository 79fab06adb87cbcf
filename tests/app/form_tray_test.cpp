// The window and its tray icon: the icon added at start-up with its tip and
// callback, a click on it showing the window, the menu's two items.
#include <QAction>
#include <QMenu>

#include "app/TrayIcon.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/tray/TrayHost.h"
#include "platform/tray/WindowProc.h"
#include "tests/app/FormFixture.h"

namespace {

using FormTray = FormFixture;

// The add among the calls: the designer's icon and tip are set, each with a
// modify, before the form adds the icon.
const ShellCall& addCall(const RecordingShell& shell)
{
    // Returns the first add in the order of recording, so a later add of the same icon would not
    // be seen here.
    for (const ShellCall& c : shell.calls)
        if (c.action == NIM_ADD)
            return c;
    ADD_FAILURE() << "no NIM_ADD";
    // ADD_FAILURE records the failure and lets the function go on, so something must be returned.
    // front() needs at least one recorded call, which is why the start-up test asserts a non-empty
    // list first.
    return shell.calls.front();
}

constexpr LPARAM WM_LBUTTONDOWN = 0x201;
constexpr LPARAM WM_LBUTTONUP = 0x202;

TEST_F(FormTray, StartUpAddsTheIconWithItsTipAndCallback)
{
    ASSERT_FALSE(shell.calls.empty());
    const ShellCall& add = addCall(shell);
    EXPECT_EQ(add.action, NIM_ADD);
    EXPECT_EQ(add.tip(), "Nalvero driver");
    // The callback number is derived from the icon's ID: an icon with ID 1 reports through WM_USER
    // + 1.
    EXPECT_EQ(add.data.uCallbackMessage, WM_USER + add.data.uID);
    EXPECT_EQ(add.data.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    EXPECT_FALSE(add.image.isNull()) << "the program's own icon";
    EXPECT_EQ(MessageWindow::FromHandle(add.data.hWnd), MessageWindow::ForForm(&form));
}

TEST_F(FormTray, ClickOnTheIconShowsTheHiddenWindow)
{
    // "&OK" hides the form, which gives the click something to bring back.
    form.Button_OK->click();
    ASSERT_FALSE(form.isVisible());
    const NotifyIconData& icon = addCall(shell).data;
    // The post mimics the shell's callback: the icon's ID in wParam and the mouse message in
    // lParam. It is a post, so the result is waited for.
    ASSERT_TRUE(PostMessage(icon.hWnd, icon.uCallbackMessage, icon.uID, WM_LBUTTONDOWN));
    ASSERT_TRUE(PostMessage(icon.hWnd, icon.uCallbackMessage, icon.uID, WM_LBUTTONUP));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isVisible(); }, 5000));
}

TEST_F(FormTray, MenuOffersOptionsInBoldThenEnd)
{
    const QList<QAction*> items = form.TrayMenu->Menu().actions();
    // The separator counts as an action, hence three for two items.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Opcje");
    EXPECT_EQ(form.TrayMenu->Menu().defaultAction(), items[0]);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), "Zakończ");

    form.Button_OK->click();
    form.Configure1->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isVisible(); }, 5000));

    // Opens the port first; otherwise the last check would hold without the closing doing
    // anything.
    startAndComplete();
    form.Terminate1->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 5000));
    EXPECT_FALSE(form.ComPort1->Connected()) << "closing closes the port";
}

TEST(FormTrayLife, TheIconLeavesWithTheWindow)
{
    PtyPeer peer;
    RecordingDialogs dialogs;
    RecordingInjector injector;
    RecordingShell shell;
    DesktopUrlOpener urls;
    SystemTrayHost trayHost;
    LinkParts link;
    XdgAutostart autostart(peer.folder().toStdString() + "/config");
    {
        // The inner scope destroys the form while the recorder lives on, so the calls made on
        // destruction can still be read.
        TForm1 form({dialogs, injector, autostart, peer.folder().toStdString() + "/nalvero.bin", peer.portMapPath(),
                     peer.folder().toStdString() + "/nalvero.cfg", shell, urls, trayHost, link});
        form.FormCreate();
    }
    ASSERT_GE(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls.back().action, NIM_DELETE);
    EXPECT_EQ(shell.calls.back().data.uID, addCall(shell).data.uID);
}

} // namespace
