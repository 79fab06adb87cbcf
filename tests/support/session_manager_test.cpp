// The tests' session manager frees every connection it accepted, in whatever
// order its client goes: a leak of the fixture would fail the program's test
// under LeakSanitizer, for a fault that is not the program's.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/support/SessionManager.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// An XSMP client in a child process: it registers, then either says goodbye
// and ends, or waits until `release` is closed and ends without a word.
pid_t startClient(const std::string& address, bool closeFirst, const int release[2])
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::close(release[1]);
    SmcCallbacks callbacks{};
    callbacks.save_yourself.callback = [](SmcConn, SmPointer, int, Bool, int, Bool) {};
    callbacks.die.callback = [](SmcConn, SmPointer) {};
    callbacks.save_complete.callback = [](SmcConn, SmPointer) {};
    callbacks.shutdown_cancelled.callback = [](SmcConn, SmPointer) {};
    char* id = nullptr;
    char error[256] = {};
    SmcConn conn = SmcOpenConnection(const_cast<char*>(address.c_str()), nullptr, SmProtoMajor, SmProtoMinor,
                                     SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask
                                         | SmcShutdownCancelledProcMask,
                                     &callbacks, nullptr, &id, sizeof error, error);
    if (conn == nullptr)
        ::_exit(2);
    if (closeFirst) {
        SmcCloseConnection(conn, 0, nullptr);
    } else {
        char byte;
        while (::read(release[0], &byte, 1) > 0) {
        }
    }
    ::_exit(0); // no destructors, no leak check: the child is not under test
}

bool pumpUntil(SessionManager& sm, const std::function<bool()>& done)
{
    for (int i = 0; i < 5000 && !done(); ++i)
        sm.pump(10);
    return done();
}

struct Ending {
    const char* name;
    bool clientSaysGoodbye; // SmcCloseConnection before it ends
    bool pumpAfterward;     // the manager handles the client's going before it is destroyed
};

class SessionManagerEndings : public ::testing::TestWithParam<Ending> {};

TEST_P(SessionManagerEndings, FreeEveryConnection)
{
    const Ending& ending = GetParam();
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    pid_t client = -1;
    {
        SessionManager sm;
        client = startClient(sm.address(), ending.clientSaysGoodbye, release);
        ASSERT_GT(client, 0);
        ASSERT_TRUE(pumpUntil(sm, [&] { return sm.registered(); })) << "the client registers";
        if (ending.clientSaysGoodbye) {
            ASSERT_TRUE(pumpUntil(sm, [&] { return !sm.registered(); })) << "its goodbye is heard";
            int status = 0;
            ASSERT_EQ(::waitpid(client, &status, 0), client);
            EXPECT_EQ(WEXITSTATUS(status), 0);
            client = -1;
            if (ending.pumpAfterward) {
                EXPECT_TRUE(pumpUntil(sm, [&] { return !sm.connected(); })) << "its hang-up is handled";
            }
        }
        // The manager goes here, with the client's connection in whatever state this ending left it.
    }
    ::close(release[1]);
    ::close(release[0]);
    if (client > 0) {
        int status = 0;
        ASSERT_EQ(::waitpid(client, &status, 0), client);
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the manager leaked what it accepted";
#endif
}

const Ending Endings[] = {
    {"GoodbyeHandled", true, true},
    {"GoodbyeUnhandled", true, false},
    {"ClientStillThere", false, false},
};

std::string endingName(const ::testing::TestParamInfo<Ending>& ending)
{
    return ending.param.name;
}

INSTANTIATE_TEST_SUITE_P(Fixture, SessionManagerEndings, ::testing::ValuesIn(Endings), endingName);

} // namespace
