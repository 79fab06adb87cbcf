#pragma once
// Ends a program of the test's own that is still running at the test's end,
// by its pid: first as a session does (SIGTERM, and SIGCONT for one the test
// paused), so that it lets go of its port and the port's lock file; only one
// that does not end by then is killed. A killed driver leaves the lock file
// behind, and a later driver of any test that gets the same process number
// would take it for a live holder of the line.
#include <QProcess>

#include <csignal>

inline void endProgram(QProcess& process, int graceMs = 5000)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
