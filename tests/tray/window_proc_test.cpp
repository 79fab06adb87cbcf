// The replaceable window procedure and the message queue on the event loop.
#include <QCoreApplication>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tray/WindowProc.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Log = std::vector<std::string>;

// The procedure keeps a reference to the log, so the log must outlive each window that uses it;
// the tests declare it first. Message 2 with 3 and -4 is logged as "own 2 3 -4".
WNDPROC recorder(Log& log, const std::string& name, LRESULT result)
{
    return [&log, name, result](HWND, UINT msg, WPARAM w, LPARAM l) {
        log.push_back(name + " " + std::to_string(msg) + " " + std::to_string(w) + " " + std::to_string(l));
        return result;
    };
}

TEST(WindowProc, ReplacedProcedureHandsOnAndReturnsTheResult)
{
    Log log;
    MessageWindow window(nullptr, recorder(log, "own", 5));
    const HWND h = window.Handle();
    // Fetched before the replacement, as the hook needs it to hand messages on and the test needs
    // it to put things back.
    const WNDPROC previous = GetWindowProc(h);
    ASSERT_TRUE(SetWindowProc(h, [&log, previous](HWND hWnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        log.push_back("hook " + std::to_string(msg));
        if (msg == 1)
            return 9;
        return CallWindowProc(previous, hWnd, msg, w, l) + 100;
    }));

    EXPECT_EQ(SendMessage(h, 1, 2, 3), 9);
    // The own procedure answers 5 and the hook adds 100. Message 1 above never gets that far, so
    // it leaves no "own" entry.
    EXPECT_EQ(SendMessage(h, 2, 3, -4), 105);
    EXPECT_THAT(log, ElementsAre("hook 1", "hook 2", "own 2 3 -4"));

    // Putting the old one back.
    log.clear();
    SetWindowProc(h, previous);
    EXPECT_EQ(SendMessage(h, 2, 0, 0), 5);
    EXPECT_THAT(log, ElementsAre("own 2 0 0"));
}

TEST(WindowProc, PostedMessageRunsThroughTheProcedureInForceWhenDelivered)
{
    Log log;
    MessageWindow window(nullptr, recorder(log, "own", 0));
    ASSERT_TRUE(PostMessage(window.Handle(), 1025, 1, 0x201));
    ASSERT_TRUE(PostMessage(window.Handle(), 1025, 1, 0x202));
    EXPECT_THAT(log, IsEmpty()) << "posting only queues";
    // Both messages were posted while "own" was in force, yet "new" receives them, in the order of
    // posting: the procedure is looked up at delivery. 0x201 and 0x202 appear as 513 and 514.
    window.SetWindowProc(recorder(log, "new", 0));
    QCoreApplication::processEvents();
    EXPECT_THAT(log, ElementsAre("new 1025 1 513", "new 1025 1 514"));
}

TEST(WindowProc, ProcedureMayReplaceItselfWhileRunning)
{
    Log log;
    MessageWindow window;
    int calls = 0;
    window.SetWindowProc([&](HWND h, UINT msg, WPARAM, LPARAM) -> LRESULT {
        ++calls;
        SetWindowProc(h, recorder(log, "next", 2)); // destroys the caller's procedure object
        // log and calls are reached through the lambda's captures, so the running procedure has to
        // stay alive through its own replacement. This call still returns its own 1; the next
        // message gets 2 from "next".
        log.push_back("first " + std::to_string(msg) + " after " + std::to_string(calls));
        return 1;
    });
    EXPECT_EQ(SendMessage(window.Handle(), 7, 0, 0), 1);
    EXPECT_EQ(SendMessage(window.Handle(), 8, 0, 0), 2);
    EXPECT_THAT(log, ElementsAre("first 7 after 1", "next 8 0 0"));
}

TEST(WindowProc, HandleOfAGoneWindowNamesNothing)
{
    Log log;
    HWND h = 0;
    {
        MessageWindow window(nullptr, recorder(log, "own", 1));
        h = window.Handle();
        ASSERT_NE(h, 0u);
        PostMessage(h, 1, 0, 0); // never delivered: the window goes first
    }
    // Gives the queued message its chance to arrive; the empty log at the end shows that it did
    // not.
    QCoreApplication::processEvents();
    EXPECT_EQ(MessageWindow::FromHandle(h), nullptr);
    EXPECT_FALSE(PostMessage(h, 1, 0, 0));
    EXPECT_FALSE(SetWindowProc(h, recorder(log, "x", 0)));
    EXPECT_FALSE(GetWindowProc(h));
    // With no window behind the handle there is no procedure to ask, and the result is 0.
    EXPECT_EQ(SendMessage(h, 1, 0, 0), 0);
    EXPECT_FALSE(SetForegroundWindow(h));
    EXPECT_FALSE(PostMessage(0, 1, 0, 0));
    EXPECT_THAT(log, IsEmpty());

    // A new window never reuses a live handle.
    MessageWindow a, b;
    EXPECT_NE(a.Handle(), b.Handle());
    EXPECT_NE(a.Handle(), 0u);
}

TEST(WindowProc, FormHasOneMessageWindow)
{
    QWidget form;
    MessageWindow* first = MessageWindow::ForForm(&form);
    ASSERT_NE(first, nullptr);
    // The first call makes the window and later calls find the same one. It is a child of the
    // form, so Qt deletes it along with the form.
    EXPECT_EQ(MessageWindow::ForForm(&form), first);
    EXPECT_EQ(first->parent(), &form);
    EXPECT_EQ(MessageWindow::ForForm(nullptr), nullptr);
    // The default procedure answers 0.
    EXPECT_EQ(SendMessage(first->Handle(), 0x10, 0, 0), 0);
}

} // namespace
