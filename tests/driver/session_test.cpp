// The driver session's link and pointer behaviour, on an in-memory port: the
// run state and what the window is told, the handshake and its watchdog, the
// routing of received bytes, the report stream, the eye buttons and their
// release, the failure policies. Each case checks the whole record, then that
// nothing else followed.
#include "tests/driver/SessionFixture.h"

#include "platform/input/MouseEvent.h"

namespace {

using Session = SessionFixture;
using Call = RecordingInjector::Call;
using Seen = std::vector<std::string>;

// Position mode moves carry both flags; Direction mode moves carry MOUSEEVENTF_MOVE alone, which
// makes them relative.
constexpr uint32_t Absolute = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
// RecordingView puts "message: " before the text. The comparison is exact, so rewording the
// message in the session means changing it here too.
const std::string NoAnswer = "message: Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie.";

Bytes repeated(const Bytes& pair, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), pair.begin(), pair.end());
    return out;
}

TEST_F(Session, StartHandshakeAndStopAsTheWindowIsTold)
{
    EXPECT_FALSE(session.running());
    // Both delays go out in the parameters: 52 - 10 = 42 is the 0x2A expected below, and 125 is
    // sent as it is, 0x7D.
    session.settings().loopDelay = 10;
    session.settings().eyeDelay = 125;
    start();
    EXPECT_TRUE(session.running());
    EXPECT_TRUE(session.linkState().handshakeActive);
    EXPECT_TRUE(watchdog.active);
    // The start opens the port and empties both directions; the setup that follows closes it,
    // opens it again and drops the input before sending its request.
    EXPECT_EQ(portCalls(), (Seen{"open", "discard in+out", "close", "open", "discard in"}));
    EXPECT_EQ(view.take(), (Seen{"run &Stop", "setup"}));

    deliver({0x0F, 0x13});
    EXPECT_EQ(written(), (Bytes{0x00, 0x2A, 0x7D}));
    EXPECT_EQ(view.take(), (Seen{"version 1.3"}));
    // The version reply does not end the handshake. The watchdog has to stay on until the
    // acknowledgement 0xF0, or a device that falls silent in between would go unnoticed.
    EXPECT_TRUE(watchdog.active);

    deliver({0xF0});
    EXPECT_FALSE(session.linkState().handshakeActive);
    EXPECT_FALSE(watchdog.active);
    EXPECT_EQ(view.take(), (Seen{"complete"}));

    session.command([this] { session.startStop(); });
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(port.line.open);
    EXPECT_EQ(portCalls(), (Seen{"discard in+out", "close"}));
    // The bare "indicators" is a change that names neither eye: no button was held, so there was
    // none to let go.
    EXPECT_EQ(view.take(), (Seen{"run &Start", "stopped", "indicators"}));
    EXPECT_EQ(watchdog.starts, 1);
    expectNothingElse();
}

// The settings file's start-up: the designed "&Stop" stays, the port opens and
// Setup runs.
TEST(SessionStartUp, FromTheSettingsFileTheDesignedStopStaysAndSetupRuns)
{
    // Built by hand because the fixture's SetUp calls showNotRunning, which would already have
    // replaced the state this test is about.
    TestPort port;
    RecordingInjector injector;
    ManualWatchdog watchdog;
    ManualQueue queue;
    ManualReturn watcher;
    RecordingView view;
    DriverSession session{{port, injector, watchdog, queue, watcher, view}};
    // A new session counts as running before any port is opened, to agree with the designed
    // "&Stop".
    EXPECT_TRUE(session.running());
    session.startFromSettings();
    EXPECT_TRUE(session.running());
    EXPECT_EQ(port.line.calls, (Seen{"open", "close", "open", "discard in"}));
    EXPECT_EQ(port.line.written, Bytes{0xFF});
    // No "run &Stop" line: the window shows that caption already, so just the setup is announced.
    EXPECT_EQ(view.seen, (Seen{"setup"}));
    EXPECT_TRUE(watchdog.active);
}

TEST_F(Session, VersionInAnEventOfItsOwnStillSendsFiftyTwoMinusThePosition)
{
    session.settings().loopDelay = 10;
    start();
    view.take();
    deliver({0x0F});
    // Step 1 means the reply byte has been taken and the version is awaited. The step lives in the
    // link state, which is how the handshake survives being cut between two events.
    EXPECT_EQ(session.linkState().handshakeStep, 1);
    EXPECT_TRUE(written().empty());
    deliver({0x13});
    // eyeDelay is not set in this test, so the 0x7D also pins its default of 125.
    EXPECT_EQ(written(), (Bytes{0x00, 0x2A, 0x7D}));
    EXPECT_EQ(view.take(), (Seen{"version 1.3"}));
    expectNothingElse();
}

TEST_F(Session, StreamIsDecodedIntoReadingsAcrossSplitEvents)
{
    startAndComplete();
    // The odd third byte, 0x21, is carried into the next event, where 0x07 completes it: 1 * 256 +
    // 7 = 263.
    deliver({0x10, 0x05, 0x21});
    EXPECT_EQ(session.linkState().sensor1, 5);
    // Sensor 1 has changed, but a frame is shown when a sensor 4 record arrives, not before.
    EXPECT_TRUE(view.frames.empty());
    deliver({0x07, 0x33, 0xFF, 0x40, 0x09});
    ASSERT_EQ(view.frames.size(), 1u);
    const SensorReadings r = view.frames[0];
    EXPECT_EQ((std::vector<int32_t>{r.sensor1, r.sensor2, r.sensor3, r.sensor4}),
              (std::vector<int32_t>{5, 263, 1023, 9}));
    view.take();
    // The frame moved the pointer too; that call is dropped so that expectNothingElse sees just
    // what came afterwards.
    injector.calls.clear();
    expectNothingElse();
}

TEST_F(Session, FloodIsDiscardedWithoutReading)
{
    startAndComplete();
    deliver(repeated({0x10, 0x01}, 75)); // 150 bytes: more than the read buffer
    EXPECT_EQ(session.linkState().sensor1, 0) << "no record of the flood was walked";
    EXPECT_TRUE(port.line.input.empty());
    // Both directions are emptied while the port stays open: there is no "close" and no new setup.
    EXPECT_EQ(portCalls(), (Seen{"discard in+out"}));
    EXPECT_EQ(view.take(), (Seen{"indicators"})) << "nothing was held";
    // The next event is decoded from its first byte, with sensor 1 still 0, so the flood left
    // neither a reading nor half a record behind.
    deliver({0x40, 0x02});
    ASSERT_EQ(view.frames.size(), 1u);
    EXPECT_EQ(view.frames[0].sensor4, 2);
    EXPECT_EQ(view.frames[0].sensor1, 0);
    EXPECT_TRUE(session.running());
    view.take();
    injector.calls.clear();
    expectNothingElse();
}

TEST_F(Session, RestartRecordRunsANewHandshakeAfterTheRestOfTheEvent)
{
    startAndComplete();
    // The restart needs 0xFF as its value as well as its tag. The sensor 4 record behind it must
    // still be decoded, which is why the new handshake is posted and not run on the spot.
    deliver({0xFF, 0xFF, 0x40, 0x07});
    ASSERT_EQ(view.frames.size(), 1u) << "the record after the restart was decoded";
    EXPECT_EQ(view.frames[0].sensor4, 7);
    // The one line is the head position; the restart itself is not shown until its step runs.
    EXPECT_EQ(view.take().size(), 1u);
    EXPECT_TRUE(written().empty()) << "not inside the delivery";
    EXPECT_FALSE(session.linkState().handshakeActive);
    ASSERT_EQ(queue.steps.size(), 1u);
    deliver({0xFF, 0xFF}); // a second request before the first ran: one restart
    EXPECT_EQ(queue.steps.size(), 1u);
    queue.run();
    EXPECT_EQ(written(), Bytes{0xFF}) << "a new setup request";
    EXPECT_TRUE(session.linkState().handshakeActive);
    EXPECT_TRUE(watchdog.active);
    deliver({0x0F, 0x13});
    EXPECT_EQ(written().size(), 3u);
    deliver({0xF0});
    EXPECT_FALSE(session.linkState().handshakeActive);
    // "run &Stop" is missing because the link never stopped running: a restart repeats the setup,
    // not the start.
    EXPECT_EQ(view.take(), (Seen{"setup", "version 1.3", "complete"}));
    injector.calls.clear();
    expectNothingElse();
}

TEST_F(Session, ARestartAfterAStopInTheSameEventDoesNotRun)
{
    startAndComplete();
    deliver({0xFF, 0xFF});
    ASSERT_EQ(queue.steps.size(), 1u);
    // Stopping does not take the posted step off the queue, so the step has to find out for itself
    // that the link is no longer running.
    session.command([this] { session.startStop(); }); // stopped before the restart's turn
    view.take();
    // Drops the calls made by the stop itself, so that any call seen after the queue runs would
    // come from the restart.
    portCalls();
    queue.run();
    EXPECT_TRUE(portCalls().empty());
    EXPECT_FALSE(session.running());
    expectNothingElse();
}

TEST_F(Session, WatchdogStopsTheLinkAndSaysTheDeviceDoesNotAnswer)
{
    start();
    view.take();
    // ManualWatchdog has no timer, so the test makes the timeout happen by calling the session
    // directly.
    session.watchdogFired();
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(watchdog.active);
    EXPECT_FALSE(session.linkState().handshakeActive);
    // The link is stopped and the window brought up before the message. The message is shown at
    // once, without a turn of the queue, unlike the error of a port that fails during a delivery.
    EXPECT_EQ(view.take(), (Seen{"run &Start", "stopped", "indicators", "up", NoAnswer}));
    expectNothingElse();
}

TEST_F(Session, PortFailingMidStreamStopsTheLinkOnceWithOneErrorAfterTheEvent)
{
    startAndComplete();
    deliver({0x40, 0x01});
    view.take();
    injector.calls.clear();
    // From here the next read fails, while opening the port would still succeed.
    port.line.failReadAfter = 0;
    deliver({0x40, 0x01});
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(port.line.open);
    // The run state changes at once, but the error waits in the queue, so that no box opens while
    // received bytes are still being handled.
    EXPECT_EQ(view.take(), (Seen{"run &Start", "stopped", "indicators"})) << "no box inside the delivery";
    // A broken line can report itself again while the first report is still waiting. The link is
    // stopped by then, and the second text must not add a step.
    session.portFailed("ReadFile function failed again"); // the line's own error, queued behind
    ASSERT_EQ(queue.steps.size(), 1u) << "reported once";
    EXPECT_TRUE(watcher.watching()) << "the device may come back";
    EXPECT_EQ(watcher.path(), port.node);
    view.take();
    queue.run();
    const Seen seen = view.take();
    ASSERT_EQ(seen.size(), 1u);
    // rfind with position 0 tests for a prefix. The error number is left open, and the text shows
    // that the first error is the one reported.
    EXPECT_EQ(seen[0].rfind("error: ReadFile function failed (win error code: ", 0), 0u) << seen[0];
    expectNothingElse();
}

TEST_F(Session, StartOnAPortThatCannotBeOpenedKeepsStart)
{
    port.line.failOpen = true;
    session.command([this] { session.startStop(); });
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(watchdog.active);
    const Seen seen = view.take();
    // The error is the one line: "run &Stop" is not shown before the port is open, so there is
    // nothing to take back. It comes straight from the command, without the queue.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("error: Unable to open com port (win error code: 2)", 0), 0u) << seen[0];
    expectNothingElse();
}

// ---- The pointer and the eyes ------------------------------------------------

TEST_F(Session, FrameShowsTheEstimateAndMovesThePointerInTheModeReadAtEachFrame)
{
    startAndComplete();
    // The values are decimal here. The sensor 4 record comes last because it is the one that hands
    // on the frame.
    deliver({0x10, 26, 0x20, 25, 0x30, 25, 0x40, 25});
    EXPECT_EQ(view.take(), (Seen{"head 32443 33092"}));
    // In Position mode the pointer goes to the very coordinates shown in the labels.
    EXPECT_EQ(injector.calls, (std::vector<Call>{{Absolute, 32443, 33092}}));
    injector.calls.clear();

    session.settings().pointer.mode = PointerMode::Direction;
    session.settings().pointer.centreX = 0;
    // One sensor 4 record is enough for a frame, since the other readings stay at 26, 25 and 25.
    // The head is therefore still at 32443, well to the right of the new centre 0, and the step
    // must be positive.
    deliver({0x40, 25});
    ASSERT_EQ(injector.calls.size(), 1u);
    EXPECT_EQ(injector.calls[0].flags, MOUSEEVENTF_MOVE);
    EXPECT_GT(injector.calls[0].dx, 0) << "head right of a centre at 0";
    // In Direction mode the state holds the step itself and replaces the old position: adding it
    // to the earlier 32443 would fail here.
    EXPECT_EQ(session.pointerState().pointerX, injector.calls[0].dx);
    view.take();
    injector.calls.clear();
    expectNothingElse();
}

TEST_F(Session, LabelsAreShownEvenWhenTheMoveFailsAndTheLinkStops)
{
    startAndComplete();
    // FailingInjector records a call before it throws, so the failed move still appears in the
    // calls and has to be cleared at the end.
    injector.failing = {Absolute};
    deliver({0x10, 26, 0x20, 25, 0x30, 25, 0x40, 25});
    // The labels come first, then the three lines of a stop; the error text follows when the queue
    // runs.
    EXPECT_EQ(view.take(), (Seen{"head 32443 33092", "run &Start", "stopped", "indicators"}));
    EXPECT_EQ(session.pointerState(), (PointerState{32443, 33092})) << "set before the move";
    queue.run();
    EXPECT_EQ(view.take(), (Seen{"error: mouse_event failed"}));
    injector.calls.clear();
    expectNothingElse();
}

TEST_F(Session, PositionModeChosenAnewStartsFromTheMiddle)
{
    session.setPointerState({100, 200});
    session.positionModeChosen();
    // Absolute mouse coordinates run from 0 to 65535, so 32767 is the middle, rounded down.
    EXPECT_EQ(session.pointerState(), (PointerState{32767, 32767}));
}

TEST_F(Session, EyesPressButtonsAndStopReleasesWhatTheyHold)
{
    startAndComplete();
    deliver({0x60, 0xFF, 0x50, 0xFF, 0x70, 0x00});
    // The left button's press is followed by "press", the right one's is not. The last record,
    // 0x70 with 0x00, presses nothing and leaves a bare "indicators".
    EXPECT_EQ(view.take(), (Seen{"indicators L+", "press", "indicators R+", "indicators"}));

    session.command([this] { session.setup(); }); // a new setup leaves the buttons as they are
    EXPECT_EQ(written(), Bytes{0xFF});
    EXPECT_EQ(view.take(), (Seen{"setup"}));
    // Still the two presses: setup closes and opens the port again but does not count as a way
    // out, so it must not release a button the user is holding.
    EXPECT_EQ(injector.calls.size(), 2u);

    session.command([this] { session.startStop(); });
    // Releases go left first, then right, and the window hears of both in a single indicators
    // line.
    EXPECT_EQ(injector.calls, (std::vector<Call>{{MOUSEEVENTF_LEFTDOWN, 0, 0},
                                                 {MOUSEEVENTF_RIGHTDOWN, 0, 0},
                                                 {MOUSEEVENTF_LEFTUP, 0, 0},
                                                 {MOUSEEVENTF_RIGHTUP, 0, 0}}));
    EXPECT_EQ(view.take(), (Seen{"run &Start", "stopped", "indicators L- R-"}));
    injector.calls.clear();
    expectNothingElse();
}

TEST_F(Session, ADoubleClickComesBackAsTwoPresses)
{
    startAndComplete();
    deliver({0x70, 0xFF});
    // One record makes four injector calls and two "press" lines, but the indicators change once.
    EXPECT_EQ(injector.calls.size(), 4u);
    EXPECT_EQ(view.take(), (Seen{"indicators L+", "press", "press"}));
}

TEST_F(Session, AButtonHeldWhenTheLineFailsIsReleased)
{
    startAndComplete();
    deliver({0x50, 0xFF});
    view.take();
    port.line.failReadAfter = 0;
    deliver({0x40, 0x01});
    EXPECT_FALSE(session.running());
    // The release happens within the failing delivery and not in the queued error step, so the
    // button is not stuck until the event loop turns.
    EXPECT_EQ(injector.calls, (std::vector<Call>{{MOUSEEVENTF_RIGHTDOWN, 0, 0}, {MOUSEEVENTF_RIGHTUP, 0, 0}}));
    EXPECT_EQ(view.take(), (Seen{"run &Start", "stopped", "indicators R-"}));
}

// A flood is discarded unread, and with it whatever release it held: the
// buttons the eyes hold are let go as on Stop, and the link goes on.
TEST_F(Session, AFloodDiscardedReleasesTheHeldButtons)
{
    startAndComplete();
    deliver({0x60, 0xFF, 0x50, 0xFF});
    view.take();
    // These 150 bytes hold nothing but left eye openings, yet the right button is released too:
    // the releases come from discarding, not from reading the records.
    deliver(repeated({0x60, 0x00}, 75));
    EXPECT_EQ(injector.calls, (std::vector<Call>{{MOUSEEVENTF_LEFTDOWN, 0, 0},
                                                 {MOUSEEVENTF_RIGHTDOWN, 0, 0},
                                                 {MOUSEEVENTF_LEFTUP, 0, 0},
                                                 {MOUSEEVENTF_RIGHTUP, 0, 0}}));
    EXPECT_EQ(view.take(), (Seen{"indicators L- R-"}));
    EXPECT_TRUE(session.running());
    deliver({0x10, 26, 0x20, 25, 0x30, 25, 0x40, 25});
    // Two presses, two releases, and the pointer move of the new frame.
    EXPECT_EQ(injector.calls.size(), 5u) << "the stream goes on";
    EXPECT_EQ(view.take(), (Seen{"head 32443 33092"}));
    injector.calls.clear();
    expectNothingElse();
}

TEST_F(Session, WatchdogReleasesToo)
{
    startAndComplete();
    deliver({0x60, 0xFF});
    session.command([this] { session.setup(); }); // a new handshake that the device never answers
    EXPECT_EQ(written(), Bytes{0xFF});
    view.take();
    session.watchdogFired();
    // The earlier setup left the button down, so this release can just come from the watchdog's
    // stop.
    EXPECT_EQ(injector.calls.back(), (Call{MOUSEEVENTF_LEFTUP, 0, 0}));
    EXPECT_EQ(view.take(), (Seen{"run &Start", "stopped", "indicators L-", "up", NoAnswer}));
}

// One release for every way out. Stopping the link reports the first failed
// release, once, and the record keeps what is still held; the end has nothing
// to report to and tries each button, and then nothing is held.
TEST_F(Session, AFailedReleaseOnStopIsReportedAndOnTheEndEachButtonIsTried)
{
    struct Case {
        Release who;
        std::vector<Call> calls;
        Seen seen;
        size_t reports;
    };
    // On stop, the failed left release ends the attempt: the right button is not tried, no
    // indicator changes and one error is queued. On end, both are tried, both indicators go off
    // and nothing is queued.
    const std::vector<Case> cases = {
        {Release::OnStop, {{MOUSEEVENTF_LEFTUP, 0, 0}}, {}, 1},
        {Release::OnEnd, {{MOUSEEVENTF_LEFTUP, 0, 0}, {MOUSEEVENTF_RIGHTUP, 0, 0}}, {"indicators L- R-"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who == Release::OnStop ? "on stop" : "on end");
        injector.failing = {};
        startAndComplete();
        deliver({0x60, 0xFF, 0x50, 0xFF});
        view.take();
        injector.calls.clear();
        // Only the left release fails. It is the first one tried, which is what tells giving up
        // from carrying on.
        injector.failing = {MOUSEEVENTF_LEFTUP};
        session.releaseHeldButtons(c.who);
        EXPECT_EQ(injector.calls, c.calls);
        EXPECT_EQ(view.take(), c.seen);
        EXPECT_EQ(queue.steps.size(), c.reports);
        queue.run();
        view.take();
        injector.calls.clear();
        injector.failing = {};
        // What the record still holds is released by the next way out.
        session.releaseHeldButtons(Release::OnEnd);
        // After the failed stop both buttons are still on record, so two releases follow; after
        // the end the record is empty and there are none.
        EXPECT_EQ(injector.calls.size(), c.who == Release::OnStop ? 2u : 0u);
        view.take();
        injector.calls.clear();
        // startStop is a toggle: the link has to be stopped here, or the next case's start would
        // stop it instead.
        session.command([this] { session.startStop(); });
        view.take();
        portCalls();
        written();
    }
}

TEST_F(Session, TheEndLetsGoStopsWatchingAndClosesThePort)
{
    startAndComplete();
    deliver({0x50, 0xFF});
    view.take();
    // Set by hand while the link is running, so that there is a watch for end() to finish.
    watcher.watch(port.node, {});
    session.end();
    EXPECT_EQ(injector.calls.back(), (Call{MOUSEEVENTF_RIGHTUP, 0, 0}));
    EXPECT_EQ(view.take(), (Seen{"indicators R-"}));
    EXPECT_FALSE(watcher.watching());
    EXPECT_FALSE(port.line.open);
    // An error or step posted now would have no event loop turn left to run in.
    EXPECT_TRUE(queue.steps.empty());
}

// The device's return: a device that failed while open, or while being opened
// again (its node then from the port map), is waited for where it may come
// back; a watcher that cannot watch leaves it to the user.
TEST_F(Session, AFailedDeviceIsWaitedForWhereItMayComeBack)
{
    struct Case {
        const char* name;
        bool failsOnOpen;
        bool comesBack;
        bool failWatch;
        bool watching;
    };
    const Case cases[] = {
        {"failed while open", false, true, false, true},
        {"failed on opening again", true, true, false, true},
        {"cannot come back there", false, false, false, false},
        {"no way to watch", false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        watcher.stop();
        watcher.comesBack = c.comesBack;
        watcher.failWatch = c.failWatch;
        port.line.failOpen = false;
        startAndComplete();
        if (c.failsOnOpen) {
            // The setup closes the line first, and TestPort gives no deviceNode for a closed line.
            // The path to watch must then come from mappedDevice, which still names the node.
            port.line.failOpen = true;
            session.command([this] { session.setup(); }); // closes and opens again
        } else {
            port.line.failReadAfter = 0;
            deliver({0x40, 0x01});
            // Lifts the read failure again, so that the next case can complete its handshake.
            port.line.failReadAfter = -1;
        }
        EXPECT_FALSE(session.running());
        // Where the device cannot come back, or the watch itself throws, the link still stops in
        // the same way and still reports one error.
        EXPECT_EQ(watcher.watching(), c.watching);
        if (c.watching) {
            EXPECT_EQ(watcher.path(), port.node);
        }
        ASSERT_EQ(queue.steps.size(), 1u);
        queue.run();
        view.take();
        portCalls();
        written();
        injector.calls.clear();
    }
}

// Back: started again without a box; when it is not ready yet, no box either,
// and it is waited for again.
TEST_F(Session, ADeviceThatComesBackIsStartedAgainWithoutABox)
{
    watcher.watch(port.node, {});
    // Called with the link stopped, as the watcher would when the node shows up; the session then
    // makes the same start as the user's command.
    session.deviceAppeared();
    EXPECT_TRUE(session.running());
    EXPECT_FALSE(watcher.watching()) << "the start ends the watching";
    EXPECT_EQ(written(), Bytes{0xFF});
    EXPECT_EQ(view.take(), (Seen{"run &Stop", "setup"}));

    session.command([this] { session.startStop(); });
    view.take();
    portCalls();
    watcher.watch(port.node, {});
    port.line.failOpen = true;
    session.deviceAppeared();
    EXPECT_FALSE(session.running());
    EXPECT_EQ(watcher.path(), port.node) << "waited for again";
    // A start by hand that cannot open the port shows just an error. This one shows the stopped
    // state and no error, and expectNothingElse confirms that none is queued either.
    EXPECT_EQ(view.take(), (Seen{"run &Start", "stopped", "indicators"}));
    expectNothingElse();
}

TEST_F(Session, ChoosingAnotherPortEndsTheWaitForTheOldOne)
{
    watcher.watch(port.node, {});
    // TestPort begins on "COM1", so this choice changes nothing and must not give up the device
    // being waited for.
    session.choosePort("COM1"); // the same one: the wait goes on
    EXPECT_TRUE(watcher.watching());
    session.choosePort("COM2");
    EXPECT_EQ(port.Port(), "COM2");
    EXPECT_FALSE(watcher.watching());
}

} // namespace
