// The real notification area's bookkeeping and its mapping of Qt's tray
// activations to the shell's mouse messages, on the offscreen platform. The
// icons themselves are checked on a real tray host in tray_x11_test.
#include <QCoreApplication>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tray/NotifyIcon.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Builds a record as an owner would send it. The callback message follows from the identifier, so
// id 1 gives 1025 and id 3 gives 1027. All members are filled whatever the flags say, which lets
// the tests check that a member without its flag is ignored.
NotifyIconData record(HWND hWnd, UINT id, UINT flags, HICON icon, const char* tip = "")
{
    NotifyIconData d{};
    d.cbSize = sizeof d;
    d.hWnd = hWnd;
    d.uID = id;
    d.uFlags = flags;
    d.uCallbackMessage = WM_USER + id;
    d.hIcon = icon;
    std::snprintf(d.szTip, sizeof d.szTip, "%s", tip);
    return d;
}

// Joins a real SystemTrayArea to a message window whose procedure only stores what it gets. The
// area posts its messages, so a test must call settle() between a click and a look at received.
class NotificationAreaTest : public ::testing::Test {
protected:
    NotificationAreaTest()
        : window(nullptr,
                 [this](HWND, UINT msg, WPARAM w, LPARAM l) {
                     received.push_back({msg, w, l});
                     return LRESULT(0);
                 }),
          logo(LoadIconA(nullptr, IDI_WINLOGO))
    {
    }

    // Null when the area holds no icon, which the tests use as proof that none was made or that it
    // is gone. With several icons it gives just one of them.
    QSystemTrayIcon* trayIcon() { return area.findChild<QSystemTrayIcon*>(); }

    // Delivers what the area posted.
    void settle()
    {
        // Several rounds, since handling one event may post another; the fixed count keeps the
        // loop from running on.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    struct Received {
        UINT msg;
        WPARAM w;
        LPARAM l;
        bool operator==(const Received&) const = default;
    };

    // Declared before window, whose procedure writes into it, so it is built earlier and destroyed
    // later.
    std::vector<Received> received;
    MessageWindow window;
    SystemTrayArea area;
    const HICON logo;
};

TEST_F(NotificationAreaTest, ActionsFollowTheIconsLife)
{
    const HWND h = window.Handle();
    EXPECT_FALSE(area.Shell_NotifyIcon(NIM_MODIFY, record(h, 1, NIF_ICON, logo))) << "not added yet";
    EXPECT_FALSE(area.Shell_NotifyIcon(NIM_DELETE, record(h, 1, NIF_ICON, logo)));

    // Correct in everything but its size, so the refusal can only come from cbSize.
    NotifyIconData wrongSize = record(h, 1, NIF_MESSAGE | NIF_ICON, logo);
    wrongSize.cbSize = 104;
    EXPECT_FALSE(area.Shell_NotifyIcon(NIM_ADD, wrongSize));
    EXPECT_EQ(trayIcon(), nullptr);

    ASSERT_TRUE(area.Shell_NotifyIcon(NIM_ADD, record(h, 1, NIF_MESSAGE | NIF_ICON | NIF_TIP, logo, "Nalvero driver")));
    ASSERT_NE(trayIcon(), nullptr);
    EXPECT_EQ(trayIcon()->toolTip(), "Nalvero driver");
    EXPECT_FALSE(trayIcon()->icon().isNull());
    EXPECT_EQ(trayIcon()->contextMenu(), nullptr) << "the owner pops its menu up itself";
    EXPECT_FALSE(area.Shell_NotifyIcon(NIM_ADD, record(h, 1, NIF_MESSAGE | NIF_ICON, logo))) << "added twice";

    // A modify without the tip member leaves the tip shown.
    QPixmap green(16, 16);
    // A plain colour lets one pixel from the middle tell the new image from the logo.
    green.fill(Qt::green);
    TIcon image{QIcon(green)};
    // The record's tip text is empty here, but NIF_TIP is not set, so the empty text must not be
    // taken over.
    EXPECT_TRUE(area.Shell_NotifyIcon(NIM_MODIFY, record(h, 1, NIF_MESSAGE | NIF_ICON, image.Handle())));
    EXPECT_EQ(trayIcon()->toolTip(), "Nalvero driver");
    EXPECT_EQ(trayIcon()->icon().pixmap(16).toImage().pixel(8, 8), QColor(Qt::green).rgb());
    // Six letters but ten bytes in UTF-8, so a tip read as a single-byte encoding would come out
    // different.
    EXPECT_TRUE(area.Shell_NotifyIcon(NIM_MODIFY, record(h, 1, NIF_TIP, 0, "zażółć")));
    EXPECT_EQ(trayIcon()->toolTip(), QString::fromUtf8("zażółć"));

    EXPECT_FALSE(area.Shell_NotifyIcon(3, record(h, 1, NIF_ICON, logo))) << "no such action";
    // No flags and no icon handle: window and identifier are enough to find the icon to delete.
    EXPECT_TRUE(area.Shell_NotifyIcon(NIM_DELETE, record(h, 1, 0, 0)));
    EXPECT_EQ(trayIcon(), nullptr);
    EXPECT_FALSE(area.Shell_NotifyIcon(NIM_DELETE, record(h, 1, 0, 0)));
}

// One row of the table: the reasons Qt reports and the mouse messages the owner should get for
// them, in order.
struct ActivationCase {
    const char* name;
    std::vector<QSystemTrayIcon::ActivationReason> reasons; // emitted in one go, as one input event does
    std::vector<LPARAM> messages;
};

class ActivationTest : public NotificationAreaTest, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(ActivationTest, BecomesTheShellsMouseMessages)
{
    const ActivationCase& c = GetParam();
    ASSERT_TRUE(area.Shell_NotifyIcon(NIM_ADD, record(window.Handle(), 3, NIF_MESSAGE | NIF_ICON, logo)));
    // Nothing is delivered between the emits, so the check below also covers the order of messages
    // queued by different activations.
    for (const auto reason : c.reasons)
        emit trayIcon()->activated(reason);
    settle();
    std::vector<Received> expected;
    // The identifier travels in wParam and the mouse message in lParam: a left click on icon 3
    // arrives as 1027, 3, 0x201 and then 1027, 3, 0x202.
    for (const LPARAM l : c.messages)
        expected.push_back({WM_USER + 3, 3, l});
    EXPECT_THAT(received, ElementsAreArray(expected));
}

// Qt reports one activation where the shell sends a press and a release, so each known reason
// yields two messages. In the double click, 0x203 takes the place of the second 0x201 and the
// release 0x202 still follows it.
INSTANTIATE_TEST_SUITE_P(Reasons, ActivationTest,
                         ::testing::Values(ActivationCase{"Left", {QSystemTrayIcon::Trigger}, {0x201, 0x202}},
                                           ActivationCase{"Right", {QSystemTrayIcon::Context}, {0x204, 0x205}},
                                           ActivationCase{"Middle", {QSystemTrayIcon::MiddleClick}, {0x207, 0x208}},
                                           // Qt's double click: the first press, then the double
                                           // click in place of the second.
                                           ActivationCase{"Double",
                                                          {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick},
                                                          {0x201, 0x202, 0x203, 0x202}},
                                           ActivationCase{"LeftThenRight",
                                                          {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context},
                                                          {0x201, 0x202, 0x204, 0x205}},
                                           ActivationCase{"Unknown", {QSystemTrayIcon::Unknown}, {}}),
                         [](const ::testing::TestParamInfo<ActivationCase>& p) { return std::string(p.param.name); });

TEST_F(NotificationAreaTest, ClicksReachNothingWithoutACallbackOrAfterTheDelete)
{
    // record() fills in uCallbackMessage even here; without NIF_MESSAGE it must have no effect.
    ASSERT_TRUE(area.Shell_NotifyIcon(NIM_ADD, record(window.Handle(), 1, NIF_ICON, logo)));
    emit trayIcon()->activated(QSystemTrayIcon::Context);
    settle();
    EXPECT_THAT(received, IsEmpty()) << "no NIF_MESSAGE, no callback";

    // Adding the callback later by a modify is enough; the icon is not added anew.
    ASSERT_TRUE(area.Shell_NotifyIcon(NIM_MODIFY, record(window.Handle(), 1, NIF_MESSAGE, 0)));
    emit trayIcon()->activated(QSystemTrayIcon::Trigger);
    settle();
    EXPECT_THAT(received, ElementsAre(Received{1025, 1, 0x201}, Received{1025, 1, 0x202}));

    // Messages posted to a window that has gone are dropped.
    received.clear();
    {
        // The same identifier 1 is accepted again because it belongs to another window: an icon is
        // known by window and identifier together.
        MessageWindow gone;
        ASSERT_TRUE(area.Shell_NotifyIcon(NIM_ADD, record(gone.Handle(), 1, NIF_MESSAGE | NIF_ICON, logo)));
    }
    // Clicks both icons, the live window's and the one whose window is destroyed. Only one pair of
    // messages may arrive, that of the live window.
    for (QSystemTrayIcon* icon : area.findChildren<QSystemTrayIcon*>())
        emit icon->activated(QSystemTrayIcon::Context);
    settle();
    EXPECT_THAT(received, ElementsAre(Received{1025, 1, 0x204}, Received{1025, 1, 0x205}));
}

// A handle is a number that IconFromHandle turns back into an image while its owner still holds
// that image. The stock logo gives the same handle on each load, and an identifier other than the
// logo's gives 0.
TEST(IconHandles, StockLogoAndRegisteredImages)
{
    EXPECT_NE(LoadIconA(nullptr, IDI_WINLOGO), 0u);
    EXPECT_EQ(LoadIconA(nullptr, IDI_WINLOGO), LoadIconA(nullptr, IDI_WINLOGO));
    EXPECT_EQ(LoadIconA(nullptr, 32512), 0u);
    EXPECT_TRUE(IconFromHandle(0).isNull());

    QPixmap red(8, 8);
    red.fill(Qt::red);
    HICON held = 0;
    {
        // Lives in its own block so that held outlasts it and can be looked up after the
        // destructor has run.
        TIcon icon;
        int changes = 0;
        icon.OnChange = [&](TIcon* sender) {
            EXPECT_EQ(sender, &icon);
            ++changes;
        };
        EXPECT_TRUE(icon.Empty());
        EXPECT_EQ(icon.Handle(), 0u);
        icon.SetImage(QIcon(red));
        held = icon.Handle();
        EXPECT_NE(held, 0u);
        EXPECT_NE(held, LoadIconA(nullptr, IDI_WINLOGO));
        EXPECT_FALSE(IconFromHandle(held).isNull());
        TIcon empty;
        // Assigning an empty icon is the way to clear one, and it counts as a change like any
        // other.
        icon.Assign(empty);
        EXPECT_TRUE(icon.Empty());
        EXPECT_EQ(icon.Handle(), 0u);
        EXPECT_TRUE(IconFromHandle(held).isNull()) << "a replaced image gives its handle up";
        // One change from SetImage and one from Assign; asking for the handle in between adds
        // none.
        EXPECT_EQ(changes, 2);
        icon.SetImage(QIcon(red));
        // Taken again because the first handle is already dead; this one is live until the block
        // ends, so it tests the destructor.
        held = icon.Handle();
    }
    EXPECT_TRUE(IconFromHandle(held).isNull()) << "a freed icon gives its handle up";
}

} // namespace
