/*
 * Turns termination signals into a Qt signal through a pipe. The handler puts one byte, the
 * signal's number, into the process-wide stopPipe; the notifier, which needs a running event loop,
 * then has readPipe emit one stopRequested per byte. A non-negative stopPipe[0] also marks that an
 * instance exists.
 */
#include "platform/desktop/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

extern "C" void onStopSignal(int signal)
{
    // write may change errno, which the interrupted code may be about to test.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &number, 1);
    errno = saved;
}

[[noreturn]] void fail(const char* call)
{
    const int error = errno;
    throw std::runtime_error(std::string(call) + " failed: " + std::strerror(error));
}

void closePipe()
{
    for (int& fd : stopPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    if (stopPipe[0] >= 0)
        throw std::runtime_error("StopSignals: installed twice");
    // Non-blocking at both ends: a full pipe cannot stall the handler, and readPipe's loop ends
    // once the pipe is empty.
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        fail("pipe2");
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals) {
        if (::sigaction(s, &action, nullptr) != 0) {
            closePipe();
            fail("sigaction");
        }
    }
    notifier_ = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPipe);
}

StopSignals::~StopSignals()
{
    for (const int s : kSignals)
        ::signal(s, SIG_DFL);
    // Deleted here rather than by QObject's child cleanup, so that it stops watching before the
    // descriptor is closed.
    delete notifier_;
    closePipe();
}

void StopSignals::readPipe()
{
    unsigned char numbers[16];
    for (;;) {
        const ssize_t n = ::read(stopPipe[0], numbers, sizeof numbers);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit stopRequested(numbers[i]);
    }
}
