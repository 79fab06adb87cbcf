#pragma once
// How a failure is contained at every entry from Qt. No exception crosses the
// event loop; each entry says which of these it takes.
//
//   shown      a command the user gave (a button, a field, the autostart box)
//              failed: its message is shown in an error box, nothing else.
//   stops      the port failed while the link runs, or an injection failed in
//              the stream: the link stops once, the failure is reported once
//              after the event, and a device that may come back is waited for
//              (DriverSession::command, DriverSession::received).
//   unasked    a start the user did not ask for (the device came back) failed:
//              no box; the link stays stopped and the next change is waited for.
//   start-up   a step of the start-up failed (TForm1::FormCreate): the link is
//              stopped, so that Start works once the cause is mended, and the
//              box says why.
//   let go     a failure nothing can be done about; each case names why (Ignored).
//
// Where: the window's commands and the autostart box go through
// TForm1::runCommand, which is DriverSession::command; the received bytes,
// the watchdog, the line's error and the device's return enter the session
// directly, each containing its own as above.
#include <exception>

enum class Ignored {
    PortGoneAnyway,    // closing a port that failed: it is closed either way
    PortMapUnreadable, // finding a failed port's node again: without it nothing is waited for
    NoInotify,         // waiting for the device: without inotify the user starts it again by hand
    NothingToTell,     // letting go of the buttons at the end: nothing is left to report to
    Ending,            // closing the port at the end: the program ends either way
};

// Runs `step`; a failure of it is let go, for the reason named.
template <typename Step>
void ignoring(Ignored /*why*/, Step&& step)
{
    try {
        step();
    } catch (const std::exception&) {
    }
}
