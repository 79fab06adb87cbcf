// devsim: the Nalvero head pointer on a pseudo-terminal. See --help.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "tools/devsim/Options.h"
#include "wire/Wire.h"

namespace devsim {
namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// The faults --wrong-reply and --wrong-ack play: bytes the driver must not take.
constexpr uint8_t WrongReplyByte = 0x0E;
constexpr uint8_t WrongAckByte = 0x00;

// 9600 baud with start and stop bits: ten bits a byte.
constexpr long long LineBytesPerSecond = 960;
constexpr size_t FrameBytes = 8;
constexpr Duration SplitHandshakeGap = 30ms;
constexpr Duration SplitRecordsGap = 5ms;
constexpr Duration BlinkHold = 300ms;
// Lets the host take the acknowledgement as an event of its own, so that the
// flood hits the report stream and not the handshake.
constexpr Duration FloodGap = 20ms;
// While no one holds the host's end, poll reports POLLHUP at once, every time.
constexpr Duration HostClosedRetry = 20ms;
// Gives the host time to read the last frame: closing the master drops what
// the slave has not read yet.
constexpr Duration HangupDrain = 100ms;
// The readings of the moving head add up to about this much, far above the
// driver's low-signal limit and small enough that one channel can hold it all.
constexpr double HeadTotal = 1000.0;

constexpr std::array<uint8_t, 5> NoiseBytes{0x99, 0x14, 0x0F, 0xF0, 0x4C};
// Which record of the frame the split cuts in half, in turn.
constexpr std::array<size_t, 4> SplitRecord{1, 2, 0, 3};

Duration lineTime(size_t bytes)
{
    return Duration(static_cast<long long>(bytes) * 1'000'000'000LL / LineBytesPerSecond);
}

std::string hex(uint8_t byte)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(byte));
    return text;
}

std::string hexList(std::span<const uint8_t> bytes)
{
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += hex(b);
    }
    return text;
}

std::string millisecondsText(Duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double, std::milli>(d).count());
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    return s;
}

void logLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void failSystem(const std::string& what)
{
    throw std::runtime_error(what + " failed: " + std::strerror(errno));
}

// --- signals: a self-pipe, so that the wait in ppoll cannot miss one

int signalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    int saved = errno;
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
    errno = saved;
}

void installSignalHandlers()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        failSystem("pipe2");
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    if (::sigaction(SIGTERM, &sa, nullptr) != 0 || ::sigaction(SIGINT, &sa, nullptr) != 0)
        failSystem("sigaction");
    // A reader of our log that goes away must not kill us.
    ::signal(SIGPIPE, SIG_IGN);
}

// --- the pseudo-terminal

struct Pty {
    UniqueFd master;
    std::string slavePath;
};

Pty openPty()
{
    Pty pty;
    pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!pty.master.valid())
        failSystem("posix_openpt");
    if (::fcntl(pty.master.get(), F_SETFD, FD_CLOEXEC) != 0)
        failSystem("fcntl(FD_CLOEXEC)");
    if (::grantpt(pty.master.get()) != 0)
        failSystem("grantpt");
    if (::unlockpt(pty.master.get()) != 0)
        failSystem("unlockpt");
    const char* name = ::ptsname(pty.master.get());
    if (name == nullptr)
        failSystem("ptsname");
    pty.slavePath = name;

    // Line settings made on the master belong to the pair: the host's end is
    // raw from its first open, so nothing is echoed or cooked.
    termios tio{};
    if (::tcgetattr(pty.master.get(), &tio) != 0)
        failSystem("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0)
        failSystem("cfsetspeed");
    if (::tcsetattr(pty.master.get(), TCSANOW, &tio) != 0)
        failSystem("tcsetattr");

    int flags = ::fcntl(pty.master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pty.master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        failSystem("fcntl(O_NONBLOCK)");

    // A master whose slave was never opened looks like one with a host on it.
    // Opening and closing the slave once puts it into the hung-up state, so
    // the host's first open shows as POLLHUP going away.
    if (!UniqueFd(::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)).valid())
        failSystem("open " + pty.slavePath);
    return pty;
}

// Puts `temp` in the place of `target` in one step; on failure `temp` goes.
void renameOver(const std::string& temp, const std::string& target)
{
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        failSystem("rename " + temp + " to " + target);
    }
}

void writePortMap(const std::string& dir, const std::string& portName, const std::string& slavePath)
{
    const std::string target = dir + "/nalvero.ports";
    const std::string temp = target + ".tmp." + std::to_string(::getpid());
    const std::string content = portName + "=" + slavePath + "\n";
    UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid())
        failSystem("open " + temp);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int saved = errno;
            file.reset();
            ::unlink(temp.c_str());
            errno = saved;
            failSystem("write " + temp);
        }
        done += static_cast<size_t>(n);
    }
    if (file.close() != 0)
        failSystem("close " + temp);
    renameOver(temp, target);
}

// Points the link at `target` in one step (a new link renamed over the place),
// so that a reader never finds the path half made.
void pointLink(const std::string& link, const std::string& target)
{
    const std::string temp = link + ".tmp." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        failSystem("symlink " + temp);
    renameOver(temp, link);
}

std::string deviceLinkPath(const Options& o)
{
    return o.programDir + "/nalvero-device";
}

// --- the device

// The readings of a head at x, y (0..1 each, 0 the left or top edge).
// Channels 2 and 4 pull the estimate to the right, 1 and 2 down; as bilinear
// weights of the four corners their shares give exactly x and y.
std::array<int, 4> headAt(double x, double y)
{
    auto reading = [](double share) { return std::clamp(static_cast<int>(std::lround(share * HeadTotal)), 0, 1023); };
    return {reading(y * (1 - x)), reading(x * y), reading((1 - x) * (1 - y)), reading(x * (1 - y))};
}

enum class Handshake { Idle, AwaitLead, AwaitLoop, AwaitEye };

// What a write sets going once it has left.
enum class After { Nothing, Ack, Frame, EyePress, EyeRelease };

struct Chunk {
    std::vector<uint8_t> bytes;
    TimePoint notBefore{};
    Duration gap{};    // least time since the previous write
    bool paced = true; // waits until the line has carried the bytes before it
    After after = After::Nothing;
    std::vector<std::string> notes; // logged once the bytes are out
    uint8_t eyeTag = 0;
};

// An eye press that went out without its release yet. The release is sent
// even after a new handshake: the driver keeps a pressed button down.
struct OwedRelease {
    uint8_t tag = 0;
    TimePoint due{};
    bool queued = false;
};

class Simulator {
public:
    Simulator(const Options& options, UniqueFd master, TimePoint start)
        : o_(options), master_(std::move(master)), start_(start), lineFree_(start), lastWrite_(start)
    {
        if (o_.blinkEverySeconds > 0)
            nextBlink_ = start + seconds(o_.blinkEverySeconds);
        commandsOpen_ = o_.commands;
    }

    int run();

private:
    static Duration seconds(double s) { return Duration(static_cast<long long>(s * 1e9)); }

    void readHost(TimePoint now, bool hungUp);
    void goAway(TimePoint now);
    void comeBack(TimePoint now);
    void onHostByte(uint8_t b, TimePoint now);
    void onRequest(TimePoint now);
    void onHostOpen();
    void tick(TimePoint now);
    void flush(TimePoint now);
    void afterWrite(const Chunk& c, TimePoint now);
    void startStream(TimePoint now);
    void checkFrameCounts(TimePoint now);
    void queueFrame(TimePoint now);
    void queueEye(uint8_t tag, uint8_t value, After after);
    void queueFlood(size_t bytes, Duration gap, TimePoint now);
    void writeLine(std::span<const uint8_t> bytes);
    bool framesWanted() const;
    TimePoint readyTime(const Chunk& c) const;
    TimePoint nextWake() const;
    std::array<int, 4> readings(TimePoint now) const;
    void readCommands();
    void runCommand(const std::string& line);

    const Options& o_;
    UniqueFd master_;
    TimePoint start_;
    bool hostOpen_ = false;

    std::deque<Chunk> queue_;
    TimePoint lineFree_;
    TimePoint lastWrite_;

    Handshake handshake_ = Handshake::Idle;
    uint8_t loopByte_ = 26;
    uint8_t eyeByte_ = 125;

    bool streaming_ = false;
    Duration period_{};
    TimePoint frameDue_{};
    long framesQueued_ = 0;
    long framesSent_ = 0;
    bool framesDoneLogged_ = false;
    bool restartDone_ = false;
    std::optional<TimePoint> hangupAt_;
    bool hungUp_ = false;
    std::optional<TimePoint> backAt_;
    bool sendDone_ = false;
    size_t noiseIndex_ = 0;

    std::optional<TimePoint> nextBlink_;
    uint8_t nextEye_ = eye::LeftEye;
    std::optional<OwedRelease> owedRelease_;

    bool commandsOpen_ = false;                      // standard input is read for commands
    std::string commandText_;                        // a command line not ended yet
    std::optional<std::array<int, 4>> headReadings_; // where the head command put the head
};

int Simulator::run()
{
    for (;;) {
        TimePoint now = Clock::now();
        if (hangupAt_ && now >= *hangupAt_) {
            goAway(now);
            if (!o_.comeBackAfterMs)
                return 0;
        }
        if (backAt_ && now >= *backAt_)
            comeBack(now);
        tick(now);

        TimePoint wake = nextWake();
        now = Clock::now();
        std::optional<Duration> wait;
        if (wake != TimePoint::max())
            wait = std::max(Duration::zero(), std::chrono::duration_cast<Duration>(wake - now));
        if (!hostOpen_)
            wait = wait ? std::min(*wait, HostClosedRetry) : HostClosedRetry;
        timespec ts{};
        if (wait) {
            ts.tv_sec = static_cast<time_t>(wait->count() / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(wait->count() % 1'000'000'000);
        }

        // With the host away only the signal pipe is watched; the master would
        // report POLLHUP at once and keep the loop spinning.
        pollfd fds[3] = {{signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {master_.get(), POLLIN, 0}};
        if (!commandsOpen_)
            fds[1].fd = -1; // ppoll leaves a negative descriptor alone
        nfds_t count = hostOpen_ ? 3 : 2;
        if (::ppoll(fds, count, wait ? &ts : nullptr, nullptr) < 0 && errno != EINTR)
            failSystem("ppoll");
        if (fds[1].revents != 0)
            readCommands();
        if (fds[0].revents & POLLIN) {
            master_.reset();
            logLine("stopped");
            return 0;
        }

        now = Clock::now();
        if (!master_.valid()) {
            continue;
        } else if (!hostOpen_) {
            pollfd probe{master_.get(), POLLIN, 0};
            if (::poll(&probe, 1, 0) < 0 && errno != EINTR)
                failSystem("poll");
            if (!(probe.revents & POLLHUP)) {
                hostOpen_ = true;
                logLine("host-open");
                onHostOpen();
                readHost(now, false);
            }
        } else if (fds[2].revents != 0) {
            readHost(now, (fds[2].revents & (POLLHUP | POLLERR)) != 0);
        }
    }
}

void Simulator::readHost(TimePoint now, bool hungUp)
{
    uint8_t buffer[256];
    for (;;) {
        ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i)
                onHostByte(buffer[i], now);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EIO)
            hungUp = true;
        else if (errno != EAGAIN)
            failSystem("read from the pseudo-terminal");
        break;
    }
    if (hungUp) {
        hostOpen_ = false;
        logLine("host-closed");
    }
}

// The adapter pulled: its path goes first, as a device node does, then the line.
void Simulator::goAway(TimePoint now)
{
    hangupAt_.reset();
    hungUp_ = true;
    if (!o_.programDir.empty()) {
        const std::string link = deviceLinkPath(o_);
        if (::unlink(link.c_str()) != 0)
            failSystem("unlink " + link);
    }
    master_.reset();
    hostOpen_ = false;
    queue_.clear();
    streaming_ = false;
    handshake_ = Handshake::Idle;
    owedRelease_.reset(); // the host lets go of its buttons when the line goes
    logLine("hangup");
    if (o_.comeBackAfterMs)
        backAt_ = now + std::chrono::milliseconds(*o_.comeBackAfterMs);
}

// Plugged in again: a new line, and the same path leading to it.
void Simulator::comeBack(TimePoint now)
{
    backAt_.reset();
    Pty pty = openPty();
    master_ = std::move(pty.master);
    lineFree_ = now;
    lastWrite_ = now;
    pointLink(deviceLinkPath(o_), pty.slavePath);
    logLine("back " + pty.slavePath);
}

void Simulator::onHostOpen()
{
    if (o_.sendNow && !sendDone_) {
        sendDone_ = true;
        Chunk c;
        c.bytes = o_.send;
        c.notes.push_back("sent " + hexList(o_.send));
        queue_.push_back(std::move(c));
    }
}

void Simulator::onHostByte(uint8_t b, TimePoint now)
{
    logLine("rx " + hex(b));
    if (b == wire::SetupRequest) {
        onRequest(now);
        return;
    }
    switch (handshake_) {
    case Handshake::Idle:
        break;
    case Handshake::AwaitLead:
        if (b == wire::ParametersLead) {
            handshake_ = Handshake::AwaitLoop;
        } else {
            logLine("unexpected " + hex(b));
            handshake_ = Handshake::Idle;
        }
        break;
    case Handshake::AwaitLoop:
        loopByte_ = b;
        handshake_ = Handshake::AwaitEye;
        break;
    case Handshake::AwaitEye: {
        eyeByte_ = b;
        handshake_ = Handshake::Idle;
        logLine("params " + hex(loopByte_) + " " + hex(eyeByte_));
        if (o_.silent)
            break;
        Chunk ack;
        uint8_t answer = o_.wrongAck ? WrongAckByte : wire::Acknowledgement;
        ack.bytes = {answer};
        ack.notBefore = now + std::chrono::milliseconds(o_.replyDelayMs);
        ack.after = o_.wrongAck ? After::Nothing : After::Ack;
        ack.notes.push_back("ack " + hex(answer));
        queue_.push_back(std::move(ack));
        break;
    }
    }
}

void Simulator::onRequest(TimePoint now)
{
    logLine("request");
    // The device drops whatever it was about to send and answers.
    queue_.clear();
    if (owedRelease_)
        owedRelease_->queued = false;
    streaming_ = false;
    handshake_ = Handshake::AwaitLead;
    if (o_.silent)
        return;

    uint8_t reply = o_.wrongReply ? WrongReplyByte : wire::Reply;
    Chunk first;
    first.notBefore = now + std::chrono::milliseconds(o_.replyDelayMs);
    std::string note = "reply " + hex(reply) + " " + hex(o_.version);
    if (o_.splitHandshake) {
        first.bytes = {reply};
        Chunk second;
        second.bytes = {o_.version};
        second.gap = SplitHandshakeGap;
        second.notes.push_back(note);
        queue_.push_back(std::move(first));
        queue_.push_back(std::move(second));
    } else {
        first.bytes = {reply, o_.version};
        first.notes.push_back(note);
        queue_.push_back(std::move(first));
    }
}

bool Simulator::framesWanted() const
{
    return streaming_ && (!o_.frames || framesQueued_ < *o_.frames);
}

void Simulator::tick(TimePoint now)
{
    if (streaming_) {
        // A held eye is always let go, even once the frames have run out.
        if (owedRelease_ && !owedRelease_->queued && now >= owedRelease_->due) {
            owedRelease_->queued = true;
            queueEye(owedRelease_->tag, eye::Opened, After::EyeRelease);
        }
        if (nextBlink_ && framesWanted() && !owedRelease_ && now >= *nextBlink_) {
            queueEye(nextEye_, eye::Closed, After::EyePress);
            nextBlink_ = now + seconds(o_.blinkEverySeconds);
        }
        // One frame at a time, made when it can go, so it carries fresh readings.
        if (framesWanted() && queue_.empty() && now >= frameDue_)
            queueFrame(now);
    }
    flush(now);
}

TimePoint Simulator::readyTime(const Chunk& c) const
{
    TimePoint t = std::max(c.notBefore, lastWrite_ + c.gap);
    if (c.paced)
        t = std::max(t, lineFree_);
    return t;
}

void Simulator::flush(TimePoint now)
{
    while (!queue_.empty() && readyTime(queue_.front()) <= now) {
        Chunk c = std::move(queue_.front());
        queue_.pop_front();
        writeLine(c.bytes);
        lastWrite_ = now;
        if (c.paced)
            lineFree_ = std::max(lineFree_, now) + lineTime(c.bytes.size());
        afterWrite(c, now);
    }
}

void Simulator::writeLine(std::span<const uint8_t> bytes)
{
    if (o_.logTx)
        logLine("tx " + hexList(bytes));
    // Nobody listening: the bytes are gone, as on a real line.
    if (!hostOpen_ || bytes.empty())
        return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // No flow control on the line: what the host's buffer cannot take is lost.
    if (done < bytes.size() && hostOpen_)
        logLine("dropped " + std::to_string(bytes.size() - done));
}

void Simulator::afterWrite(const Chunk& c, TimePoint now)
{
    for (const std::string& note : c.notes)
        logLine(note);
    switch (c.after) {
    case After::Nothing:
        break;
    case After::Ack:
        startStream(now);
        break;
    case After::Frame:
        ++framesSent_;
        checkFrameCounts(now);
        break;
    case After::EyePress:
        owedRelease_ = OwedRelease{c.eyeTag, now + BlinkHold, false};
        nextEye_ = c.eyeTag == eye::LeftEye ? eye::RightEye : eye::LeftEye;
        break;
    case After::EyeRelease:
        owedRelease_.reset();
        break;
    }
}

void Simulator::startStream(TimePoint now)
{
    streaming_ = true;
    period_ = std::max(lineTime(FrameBytes), Duration(std::chrono::milliseconds(2) * loopByte_));
    frameDue_ = now;
    logLine("stream " + millisecondsText(period_));

    if (o_.flood > 0)
        queueFlood(static_cast<size_t>(o_.flood), FloodGap, now);
    if (!o_.send.empty() && !sendDone_) {
        sendDone_ = true;
        Chunk send;
        send.bytes = o_.send;
        send.notes.push_back("sent " + hexList(o_.send));
        queue_.push_back(std::move(send));
    }
    checkFrameCounts(now);
}

// The frame counts of --restart-after, --hangup-after and --frames.
void Simulator::checkFrameCounts(TimePoint now)
{
    if (o_.frames && framesSent_ >= *o_.frames && !framesDoneLogged_) {
        framesDoneLogged_ = true;
        logLine("frames-done " + std::to_string(framesSent_));
    }
    if (o_.restartAfter && !restartDone_ && framesSent_ >= *o_.restartAfter) {
        restartDone_ = true;
        streaming_ = false;
        Chunk restart;
        restart.bytes = {wire::Restart, wire::Restart};
        restart.notes.push_back("restart-sent");
        queue_.push_back(std::move(restart));
    }
    if (o_.hangupAfter && !hangupAt_ && !hungUp_ && framesSent_ >= *o_.hangupAfter) {
        streaming_ = false;
        hangupAt_ = std::max(lineFree_, now) + HangupDrain;
    }
}

void Simulator::queueEye(uint8_t tag, uint8_t value, After after)
{
    Chunk c;
    c.bytes = {tag, value};
    c.after = after;
    c.eyeTag = tag;
    c.notes.push_back("eye " + hex(tag) + " " + hex(value));
    queue_.push_back(std::move(c));
}

// Records of the head where it is, rounded up to whole records, in one
// unpaced write.
void Simulator::queueFlood(size_t bytes, Duration gap, TimePoint now)
{
    Chunk flood;
    flood.paced = false;
    flood.gap = gap;
    std::array<int, 4> r = readings(now);
    size_t records = (bytes + 1) / 2;
    for (size_t k = 0; k < records; ++k) {
        int v = r[k % 4];
        flood.bytes.push_back(wire::sensorTag(k % 4, v));
        flood.bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    flood.notes.push_back("flood-sent " + std::to_string(flood.bytes.size()));
    queue_.push_back(std::move(flood));
}

void Simulator::queueFrame(TimePoint now)
{
    const long index = framesQueued_++;
    frameDue_ += period_;
    if (frameDue_ < now)
        frameDue_ = now; // late: go on from here rather than catch up in a burst

    std::array<int, 4> r = readings(now);
    std::vector<uint8_t> bytes;
    std::array<size_t, 4> recordAt{};
    std::vector<std::string> notes;
    std::optional<size_t> noiseAt;
    if (o_.noise && index % 3 == 1)
        noiseAt = static_cast<size_t>((index / 3) % 4);
    for (size_t k = 0; k < 4; ++k) {
        if (noiseAt == k) {
            uint8_t noise = NoiseBytes[noiseIndex_++ % NoiseBytes.size()];
            bytes.push_back(noise);
            notes.push_back("noise " + hex(noise));
        }
        recordAt[k] = bytes.size();
        bytes.push_back(wire::sensorTag(k, r[k]));
        bytes.push_back(static_cast<uint8_t>(r[k] & 0xFF));
    }
    if (o_.logFrames)
        notes.push_back("frame " + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " "
                        + std::to_string(r[3]));

    Chunk last;
    last.after = After::Frame;
    last.notes = std::move(notes);
    if (o_.splitRecords) {
        size_t cut = recordAt[SplitRecord[static_cast<size_t>(index) % SplitRecord.size()]] + 1;
        Chunk first;
        first.bytes.assign(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        last.bytes.assign(bytes.begin() + static_cast<long>(cut), bytes.end());
        last.gap = SplitRecordsGap;
        queue_.push_back(std::move(first));
    } else {
        last.bytes = std::move(bytes);
    }
    queue_.push_back(std::move(last));
}

void Simulator::readCommands()
{
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        commandsOpen_ = false; // the end of the commands: the device goes on
        return;
    }
    commandText_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = commandText_.find('\n')) != std::string::npos) {
        const std::string line = commandText_.substr(0, end);
        commandText_.erase(0, end + 1);
        runCommand(line);
    }
}

// "head X Y", "blink left" / "blink right" and "flood N" (see --help).
void Simulator::runCommand(const std::string& line)
{
    unsigned x = 0, y = 0, n = 0;
    char end = 0;
    if (std::sscanf(line.c_str(), "head %u %u %c", &x, &y, &end) == 2 && x <= 65535 && y <= 65535) {
        headReadings_ = headAt(x / 65535.0, y / 65535.0);
        logLine("command " + line);
        return;
    }
    const bool left = line == "blink left", right = line == "blink right";
    if ((left || right) && streaming_ && !owedRelease_) {
        queueEye(left ? eye::LeftEye : eye::RightEye, eye::Closed, After::EyePress);
        logLine("command " + line);
        return;
    }
    if (std::sscanf(line.c_str(), "flood %u %c", &n, &end) == 1 && n >= 100 && n <= 65535 && streaming_) {
        logLine("command " + line);
        queueFlood(n, Duration{}, Clock::now());
        return;
    }
    logLine("bad-command " + line);
}

std::array<int, 4> Simulator::readings(TimePoint now) const
{
    if (headReadings_)
        return *headReadings_;
    if (o_.sensors)
        return *o_.sensors;
    // A Lissajous figure, a bit larger than the screen so that the pointer
    // also rests on the edges and in the corners.
    double t = std::chrono::duration<double>(now - start_).count();
    double phase = 2 * std::numbers::pi * t / o_.sweepSeconds;
    double x = std::clamp(0.5 + 0.52 * std::sin(3 * phase + std::numbers::pi / 2), 0.0, 1.0);
    double y = std::clamp(0.5 + 0.52 * std::sin(2 * phase), 0.0, 1.0);
    return headAt(x, y);
}

TimePoint Simulator::nextWake() const
{
    TimePoint wake = TimePoint::max();
    if (!queue_.empty())
        wake = std::min(wake, readyTime(queue_.front()));
    if (streaming_) {
        if (framesWanted() && queue_.empty())
            wake = std::min(wake, frameDue_);
        if (owedRelease_ && !owedRelease_->queued)
            wake = std::min(wake, owedRelease_->due);
        if (nextBlink_ && framesWanted() && !owedRelease_)
            wake = std::min(wake, *nextBlink_);
    }
    if (hangupAt_)
        wake = std::min(wake, *hangupAt_);
    if (backAt_)
        wake = std::min(wake, *backAt_);
    return wake;
}

} // namespace
} // namespace devsim

int main(int argc, char** argv)
{
    using namespace devsim;
    Options options;
    try {
        if (parseOptions(argc, argv, options) == Command::Help) {
            std::fputs(helpText().c_str(), stdout);
            return 0;
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
        return 2;
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        installSignalHandlers();
        Pty pty = openPty();
        // The map is in place before the port line, so a reader of the line can
        // go straight to the map. A line that hangs up is reached through a
        // link of the program folder's own, which the hangup takes away: the
        // host then waits for its device at that path, which no other
        // simulator's line can take, not at the node the next pseudo-terminal
        // may get.
        if (options.hangupAfter && !options.programDir.empty()) {
            pointLink(deviceLinkPath(options), pty.slavePath);
            writePortMap(options.programDir, options.portName, deviceLinkPath(options));
        } else if (!options.programDir.empty()) {
            writePortMap(options.programDir, options.portName, pty.slavePath);
        }
        logLine("port " + pty.slavePath);
        Simulator simulator(options, std::move(pty.master), Clock::now());
        return simulator.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
        return 1;
    }
}
