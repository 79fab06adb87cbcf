// devsim run as a process, with the test playing the host on the slave end.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Generous: the sanitizer build on a loaded machine is slow, and nothing
// here measures speed.
constexpr auto Timeout = std::chrono::seconds(15);

// Readings whose bytes use the two high bits of every channel and contain
// none of the handshake bytes 0x0F and 0xF0.
const char* const FixedSensors = "1,514,771,1023";
const Bytes FixedFrame{0x10, 0x01, 0x22, 0x02, 0x33, 0x03, 0x43, 0xFF};

int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Bytes repeat(const Bytes& frame, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

std::string hexText(const Bytes& bytes)
{
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x ", static_cast<unsigned>(v));
        s += b;
    }
    return s;
}

// ---- the record walk of the host: tags take two bytes, anything else is skipped

struct Record {
    uint8_t tag;
    uint8_t value;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r)
{
    return os << "(" << hexText({r.tag}) << hexText({r.value}) << ")";
}

bool isSensorTag(uint8_t b)
{
    int channel = b >> 4;
    return channel >= 1 && channel <= 4 && (b & 0x0F) <= 3;
}

bool isTag(uint8_t b)
{
    return isSensorTag(b) || b == 0x50 || b == 0x60 || b == 0x70 || b == 0xFF;
}

struct Walk {
    std::vector<Record> records;
    size_t skipped = 0;
};

Walk walk(const Bytes& bytes)
{
    Walk w;
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        if (isTag(bytes[i])) {
            w.records.push_back({bytes[i], bytes[i + 1]});
            i += 2;
        } else {
            ++w.skipped;
            ++i;
        }
    }
    return w;
}

// ---- a temp folder of the test's own

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "devsim-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// ---- devsim as a child process, its log read line by line

class DevsimProcess {
public:
    DevsimProcess(const fs::path& programDir, std::vector<std::string> args)
    {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        if (::pipe2(in, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            throw std::runtime_error("pipe2 failed");
        }
        std::vector<std::string> all{NALVERO_DEVSIM_PATH, "--program-dir", programDir.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        if (rc != 0) {
            ::close(out[0]);
            ::close(in[1]);
            throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
        }
        out_ = out[0];
        in_ = in[1];
    }

    ~DevsimProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0)
            ::close(out_);
        if (in_ >= 0)
            ::close(in_);
    }

    // One line to its standard input (read with --commands).
    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }

    // Index of the first line at or after `from` that matches, reading more of
    // the log as needed; npos after the timeout or at the end of the log.
    size_t waitFor(const std::function<bool(const std::string&)>& match, size_t from = 0)
    {
        const auto deadline = Clock::now() + Timeout;
        for (size_t i = from;; ++i) {
            while (i >= lines_.size()) {
                if (!readMore(deadline))
                    return std::string::npos;
            }
            if (match(lines_[i]))
                return i;
        }
    }

    size_t waitForLine(const std::string& line, size_t from = 0)
    {
        size_t at = waitFor([&](const std::string& l) { return l == line; }, from);
        EXPECT_NE(at, std::string::npos) << "no log line \"" << line << "\" in:\n" << logText();
        return at;
    }

    // Each line in this order, the first looked for from the start of the log.
    void expectSequence(const std::vector<std::string>& expected)
    {
        size_t at = 0;
        for (const std::string& e : expected) {
            at = waitFor([&](const std::string& l) { return l == e; }, at);
            if (at == std::string::npos) {
                ADD_FAILURE() << "\"" << e << "\" missing or out of order in:\n" << logText();
                return;
            }
            ++at;
        }
    }

    std::string portPath()
    {
        size_t at = waitFor([](const std::string&) { return true; });
        if (at == std::string::npos || lines_[0].rfind("port ", 0) != 0)
            return {};
        return lines_[0].substr(5);
    }

    // SIGTERM, then the exit status.
    int stop()
    {
        ::kill(pid_, SIGTERM);
        return reap();
    }

    // Reads the log to its end, then collects the exit status.
    int waitExit()
    {
        const auto deadline = Clock::now() + Timeout;
        while (readMore(deadline)) {
        }
        return reap();
    }

    std::string logText() const
    {
        std::string text;
        for (const std::string& l : lines_)
            text += "  " + l + "\n";
        return text;
    }

private:
    bool readMore(Clock::time_point deadline)
    {
        if (out_ < 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            return false;
        }
        partial_.append(buffer, static_cast<size_t>(n));
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    int reap()
    {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};

// ---- the host's end of the line, raw, as the driver sets it

class Host {
public:
    explicit Host(const std::string& path) { open(path); }
    ~Host() { close(); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void open(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd_, 0) << path << ": " << std::strerror(errno);
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd_, &tio), 0);
        lineAtOpen_ = tio;
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &tio), 0);
    }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int fd() const { return fd_; }
    // The line settings as found, before this host made the line raw.
    const termios& lineAtOpen() const { return lineAtOpen_; }

    void send(const Bytes& bytes)
    {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `done` holds for what has arrived, the line hangs up or the
    // timeout passes; never more than `limit` bytes, the rest stays queued.
    Bytes readUntil(const std::function<bool(const Bytes&)>& done, size_t limit = SIZE_MAX,
                    std::chrono::milliseconds timeout = Timeout)
    {
        Bytes got;
        const auto deadline = Clock::now() + timeout;
        while (!done(got) && got.size() < limit) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0)
                break;
            uint8_t buffer[512];
            ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, limit - got.size()));
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
            else if (n == 0 || errno != EAGAIN) {
                hungUp_ = true;
                break;
            }
        }
        return got;
    }

    Bytes read(size_t count)
    {
        return readUntil([count](const Bytes& b) { return b.size() >= count; }, count);
    }

    // Reads until the line hangs up.
    Bytes readToHangup()
    {
        return readUntil([](const Bytes& b) { return b.size() >= 4096; });
    }

    // What arrives within `window`. Only for checking that nothing comes: an
    // absence has no event to wait for. A correct device passes at any speed.
    Bytes readFor(std::chrono::milliseconds window)
    {
        return readUntil([](const Bytes&) { return false; }, SIZE_MAX, window);
    }

    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    bool hungUp_ = false;
    termios lineAtOpen_{};
};

bool endsWith(const Bytes& got, const Bytes& tail)
{
    return got.size() >= tail.size()
           && std::equal(tail.begin(), tail.end(), got.end() - static_cast<long>(tail.size()));
}

size_t count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class DevsimTest : public ::testing::Test {
protected:
    // Starts devsim and opens the port that its port map names.
    void start(std::vector<std::string> args)
    {
        devsim = std::make_unique<DevsimProcess>(dir.path(), std::move(args));
        slavePath = devsim->portPath();
        ASSERT_FALSE(slavePath.empty()) << devsim->logText();
        host = std::make_unique<Host>(slavePath);
    }

    // The whole handshake as the driver plays it; stops the test on a wrong byte.
    void handshake(uint8_t loop, uint8_t eye, const Bytes& reply = {0x0F, 0x13})
    {
        host->send({0xFF});
        ASSERT_EQ(host->read(reply.size()), reply);
        host->send({0x00, loop, eye});
        ASSERT_EQ(host->read(1), Bytes{0xF0});
    }

    std::string portMap() const
    {
        std::ifstream in(dir.path() / "nalvero.ports");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir dir;
    std::unique_ptr<DevsimProcess> devsim;
    std::string slavePath;
    std::unique_ptr<Host> host;
};

TEST_F(DevsimTest, HandshakeThenFixedFramesWithTheLogOfBothDirections)
{
    start({"--sensors", FixedSensors, "--version", "a5", "--port-name", "COM3", "--log-frames"});
    EXPECT_EQ(portMap(), "COM3=" + slavePath + "\n");

    // Raw from the start: a host that forgets its own settings still gets no echo.
    const termios& line = host->lineAtOpen();
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));

    handshake(0x2A, 0x7D, {0x0F, 0xA5});
    EXPECT_EQ(host->read(3 * FixedFrame.size()), repeat(FixedFrame, 3));

    devsim->expectSequence({"port " + slavePath, "host-open", "rx ff", "request", "reply 0f a5", "rx 00", "rx 2a",
                            "rx 7d", "params 2a 7d", "ack f0", "stream 84", "frame 1 514 771 1023"});

    EXPECT_EQ(devsim->stop(), 0);
    // Its own pty goes; the port map stays for whoever reads it.
    EXPECT_TRUE(fs::exists(dir.path() / "nalvero.ports"));
}

// Commands on standard input steer the head and blink, as a person would.
TEST_F(DevsimTest, CommandsMoveTheHeadAndBlink)
{
    start({"--commands", "--sensors", FixedSensors, "--log-frames", "--no-blinks"});
    handshake(0x01, 0x7D);
    ASSERT_NE(devsim->waitForLine("frame 1 514 771 1023"), std::string::npos);
    struct Case {
        const char* command;
        std::vector<std::string> logged; // in this order, from the command's line on
    };
    const std::vector<Case> cases = {
        {"head 65535 0", {"command head 65535 0", "frame 0 0 0 1000"}},
        {"head 0 65535", {"command head 0 65535", "frame 1000 0 0 0"}},
        {"head 32768 16384", {"command head 32768 16384", "frame 125 125 375 375"}},
        {"blink right", {"command blink right", "eye 50 ff", "eye 50 00"}},
        {"blink left", {"command blink left", "eye 60 ff", "eye 60 00"}},
        {"flood 121", {"command flood 121", "flood-sent 122"}},
        {"flood 99", {"bad-command flood 99"}},
        {"head 65536 0", {"bad-command head 65536 0"}},
        {"head 1 2 3", {"bad-command head 1 2 3"}},
        {"wink", {"bad-command wink"}},
    };
    size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        devsim->command(c.command);
        for (const std::string& line : c.logged) {
            at = devsim->waitForLine(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << devsim->logText();
        }
    }
}

// One handshake with a scripted device; the host answers whatever reply comes.
struct HandshakeCase {
    const char* name;
    std::vector<std::string> args;
    Bytes reply;
    Bytes ack;
    bool streams;
    std::vector<std::string> log; // in this order
};

void PrintTo(const HandshakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScriptedHandshake : public DevsimTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(ScriptedHandshake, BytesOnTheWireAndWhatFollows)
{
    const HandshakeCase& c = GetParam();
    std::vector<std::string> args{"--sensors", FixedSensors};
    args.insert(args.end(), c.args.begin(), c.args.end());
    start(args);

    host->send({0xFF});
    ASSERT_EQ(host->read(c.reply.size()), c.reply);
    host->send({0x00, 0x1A, 0x7D});
    ASSERT_EQ(host->read(c.ack.size()), c.ack);

    if (c.streams) {
        EXPECT_EQ(host->read(FixedFrame.size()), FixedFrame);
    } else {
        // A first frame would follow the acknowledgement at once.
        EXPECT_EQ(host->readFor(std::chrono::milliseconds(200)), Bytes{});
        host->send({0xFF});
        EXPECT_EQ(host->read(c.reply.size()), c.reply);
    }
    devsim->expectSequence(c.log);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Devsim, ScriptedHandshake,
    ::testing::Values(
        HandshakeCase{"plain", {}, {0x0F, 0x13}, {0xF0}, true, {"reply 0f 13", "params 1a 7d", "ack f0", "stream 52"}},
        HandshakeCase{"wrong_reply", {"--wrong-reply"}, {0x0E, 0x13}, {0xF0}, true, {"reply 0e 13", "ack f0"}},
        // Two writes, so that the host sees the version in an event of its own.
        HandshakeCase{"split_handshake",
                      {"--split-handshake", "--log-tx"},
                      {0x0F, 0x13},
                      {0xF0},
                      true,
                      {"tx 0f", "tx 13", "reply 0f 13", "tx f0", "ack f0"}},
        HandshakeCase{"wrong_ack", {"--wrong-ack"}, {0x0F, 0x13}, {0x00}, false, {"ack 00", "request", "reply 0f 13"}}),
    [](const ::testing::TestParamInfo<HandshakeCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST_F(DevsimTest, AWrongLeadByteDropsTheHandshakeUntilTheNextRequest)
{
    start({"--sensors", FixedSensors});
    host->send({0xFF});
    ASSERT_EQ(host->read(2), (Bytes{0x0F, 0x13}));
    host->send({0x01, 0x00, 0x1A, 0x7D});
    // Had the parameters been taken, the acknowledgement would come before
    // the next reply.
    handshake(0x1A, 0x7D);
    EXPECT_EQ(host->read(FixedFrame.size()), FixedFrame);

    devsim->expectSequence({"rx 01", "unexpected 01", "rx 7d", "request", "params 1a 7d", "ack f0"});
    EXPECT_EQ(count(devsim->lines(), "params 1a 7d"), 1u) << devsim->logText();
}

TEST_F(DevsimTest, RestartRecordAfterNFramesThenANewHandshake)
{
    start({"--sensors", FixedSensors, "--restart-after", "3"});
    handshake(0x1A, 0x7D);
    Bytes expected = repeat(FixedFrame, 3);
    expected.insert(expected.end(), {0xFF, 0xFF});
    ASSERT_EQ(host->read(expected.size()), expected);

    // The device waits for the host: the next bytes are the reply, no frame first.
    host->send({0xFF});
    ASSERT_EQ(host->read(2), (Bytes{0x0F, 0x13}));
    host->send({0x00, 0x05, 0x7D});
    ASSERT_EQ(host->read(1), Bytes{0xF0});
    // The restart came once: the new stream is frames only.
    EXPECT_EQ(host->read(4 * FixedFrame.size()), repeat(FixedFrame, 4));

    devsim->expectSequence({"ack f0", "restart-sent", "request", "params 05 7d", "ack f0", "stream 10"});
    EXPECT_EQ(count(devsim->lines(), "restart-sent"), 1u);
}

TEST_F(DevsimTest, HostClosesAndReopensMidStreamAndIsAnsweredAgain)
{
    start({"--sensors", FixedSensors});
    handshake(0x1A, 0x7D);
    ASSERT_EQ(host->read(FixedFrame.size()), FixedFrame);

    host->close();
    size_t closed = devsim->waitForLine("host-closed");
    ASSERT_NE(closed, std::string::npos);
    host->open(slavePath);
    size_t reopened = devsim->waitForLine("host-open", closed);
    ASSERT_NE(reopened, std::string::npos);

    ::tcflush(host->fd(), TCIFLUSH);
    host->send({0xFF});
    // The stream may still run until the request arrives; the reply follows it.
    Bytes got = host->readUntil([](const Bytes& b) { return endsWith(b, {0x0F, 0x13}); });
    ASSERT_TRUE(endsWith(got, {0x0F, 0x13})) << hexText(got);
    host->send({0x00, 0x33, 0x7D});
    ASSERT_EQ(host->read(1), Bytes{0xF0});
    EXPECT_EQ(host->read(FixedFrame.size()), FixedFrame);

    devsim->expectSequence({"host-closed", "host-open", "rx ff", "request", "params 33 7d", "stream 102"});
}

TEST_F(DevsimTest, HangupAfterNFramesClosesTheLineAndExitsCleanly)
{
    start({"--sensors", FixedSensors, "--hangup-after", "4", "--log-frames"});
    const fs::path link = dir.path() / "nalvero-device";
    EXPECT_EQ(portMap(), "COM1=" + link.string() + "\n") << "the map names a link of the folder's own";
    EXPECT_EQ(fs::read_symlink(link), slavePath);
    handshake(0x01, 0x7D);
    Bytes got = host->readToHangup();
    EXPECT_TRUE(host->hungUp());
    // Frames may be cut short by the hangup, never go past the fourth.
    Bytes four = repeat(FixedFrame, 4);
    ASSERT_LE(got.size(), four.size()) << hexText(got);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), four.begin())) << hexText(got);

    EXPECT_EQ(devsim->waitExit(), 0);
    EXPECT_EQ(count(devsim->lines(), "frame 1 514 771 1023"), 4u) << devsim->logText();
    EXPECT_EQ(devsim->lines().back(), "hangup");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link went with the line";
}

TEST_F(DevsimTest, ComeBackAfterAHangupOnANewLineUnderTheSamePath)
{
    start({"--sensors", FixedSensors, "--hangup-after", "2", "--come-back-after", "100"});
    const fs::path link = dir.path() / "nalvero-device";
    EXPECT_EQ(portMap(), "COM1=" + link.string() + "\n") << "the map names the link";
    EXPECT_EQ(fs::read_symlink(link), slavePath);
    handshake(0x01, 0x7D);
    host->readToHangup();
    EXPECT_TRUE(host->hungUp());
    ASSERT_NE(devsim->waitForLine("hangup"), std::string::npos);

    const size_t back = devsim->waitFor([](const std::string& l) { return l.rfind("back ", 0) == 0; });
    ASSERT_NE(back, std::string::npos) << devsim->logText();
    const std::string newSlave = devsim->lines()[back].substr(5);
    EXPECT_EQ(fs::read_symlink(link), newSlave);
    host->close();
    host->open(link.string());
    handshake(0x01, 0x7D); // the device starts afresh
    EXPECT_EQ(host->read(FixedFrame.size()), FixedFrame);
    devsim->expectSequence({"hangup", "back " + newSlave, "host-open", "request", "params 01 7d", "ack f0"});
}

TEST_F(DevsimTest, FramesRunOutButHandshakesAreStillAnswered)
{
    start({"--sensors", FixedSensors, "--frames", "2"});
    handshake(0x01, 0x7D);
    ASSERT_EQ(host->read(2 * FixedFrame.size()), repeat(FixedFrame, 2));
    devsim->waitForLine("frames-done 2");
    // A third frame would follow within 8.33 ms.
    EXPECT_EQ(host->readFor(std::chrono::milliseconds(200)), Bytes{});
    handshake(0x01, 0x7D);
    devsim->expectSequence({"frames-done 2", "request", "reply 0f 13", "params 01 7d", "ack f0"});
}

// The stream after the acknowledgement, walked as the host walks it.
struct StreamCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<Record> others; // the records that are no sensor records, in order
    bool noiseExpected;
    std::function<bool(const std::string&)> logLine; // some line of the log matches
    bool repeats = false;                            // `others` comes round again while the stream runs
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamShape : public DevsimTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamShape, SensorRecordsStayWholeFramesInChannelOrder)
{
    const StreamCase& c = GetParam();
    std::vector<std::string> args{"--sensors", FixedSensors, "--log-tx"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    start(args);
    handshake(0x01, 0x7D);

    constexpr size_t Frames = 12;
    auto enough = [&](const Bytes& b) {
        Walk w = walk(b);
        size_t sensors = 0;
        size_t others = 0;
        for (const Record& r : w.records)
            isSensorTag(r.tag) ? ++sensors : ++others;
        return sensors >= 4 * Frames && others >= c.others.size() && (!c.noiseExpected || w.skipped > 0);
    };
    Walk w = walk(host->readUntil(enough));

    std::vector<Record> others;
    size_t sensors = 0;
    for (const Record& r : w.records) {
        if (!isSensorTag(r.tag)) {
            others.push_back(r);
            continue;
        }
        Record want{FixedFrame[2 * (sensors % 4)], FixedFrame[2 * (sensors % 4) + 1]};
        ASSERT_EQ(r, want) << "sensor record " << sensors;
        ++sensors;
    }
    EXPECT_GE(sensors, 4 * Frames);
    // However much of the stream one read takes in, a repeating gesture only
    // goes on in the same turn.
    std::vector<Record> expected = c.others;
    while (c.repeats && expected.size() < others.size())
        expected.push_back(c.others[expected.size() % c.others.size()]);
    EXPECT_EQ(others, expected);
    EXPECT_EQ(w.skipped > 0, c.noiseExpected) << w.skipped << " bytes skipped";
    EXPECT_NE(devsim->waitFor(c.logLine), std::string::npos) << devsim->logText();
}

size_t txByteCount(const std::string& line)
{
    return line.rfind("tx ", 0) == 0 ? (line.size() - 2) / 3 : 0;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Devsim, StreamShape,
    ::testing::Values(
        // Some write ends inside a record of a frame.
        StreamCase{"split_records", {"--split-records"}, {}, false,
                   [](const std::string& l) { return l.rfind("tx 1", 0) == 0 && txByteCount(l) % 2 == 1; }},
        StreamCase{"noise", {"--noise"}, {}, true, [](const std::string& l) { return l.rfind("noise ", 0) == 0; }},
        StreamCase{"noise_in_split_records", {"--noise", "--split-records"}, {}, true,
                   [](const std::string& l) { return l.rfind("tx 1", 0) == 0 && txByteCount(l) % 2 == 1; }},
        // The flood is whole records too, all of it in one write.
        StreamCase{"flood", {"--flood", "120"}, {}, false,
                   [](const std::string& l) { return l.rfind("tx 10", 0) == 0 && txByteCount(l) == 120; }},
        StreamCase{"send", {"--send", "50,ff,50,00,70,ff"}, {{0x50, 0xFF}, {0x50, 0x00}, {0x70, 0xFF}}, false,
                   [](const std::string& l) { return l == "sent 50 ff 50 00 70 ff"; }},
        // Each press is let go before the next, left and right in turn.
        StreamCase{"blinks", {"--blink-every", "0.1"}, {{0x60, 0xFF}, {0x60, 0x00}, {0x50, 0xFF}, {0x50, 0x00}}, false,
                   [](const std::string& l) { return l == "eye 50 00"; }, true}),
    [](const ::testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST(DevsimOptions, UsageErrorsExitWithTwoBeforeAnyPortMap)
{
    const std::vector<std::vector<std::string>> cases{
        {"--sensors", "1,2,3"},  {"--sensors", "1,2,3,1024"},  {"--flood", "99"},  {"--port-name", "COM17"},
        {"--port-name", "COM0"}, {"--version", "1ff"},         {"--frames", "-1"}, {"--blink-every", "soon"},
        {"--send-now"},          {"--send", "50,,00"},         {"--log-frames=1"}, {"--frobnicate"},
        {"--reply-delay-ms"},    {"--come-back-after", "100"}, // without --hangup-after
    };
    for (const std::vector<std::string>& args : cases) {
        TempDir dir;
        DevsimProcess devsim(dir.path(), args);
        EXPECT_EQ(devsim.waitExit(), 2) << args[0];
        EXPECT_TRUE(devsim.lines().empty()) << args[0] << ":\n" << devsim.logText();
        EXPECT_FALSE(fs::exists(dir.path() / "nalvero.ports")) << args[0];
    }
}

TEST(DevsimOptions, HelpNamesEveryOptionAndTheRates)
{
    TempDir dir;
    DevsimProcess devsim(dir.path(), {"--help"});
    EXPECT_EQ(devsim.waitExit(), 0);
    std::string help;
    for (const std::string& l : devsim.lines())
        help += l + "\n";
    for (const char* option : {"--program-dir",
                               "--port-name",
                               "--version",
                               "--reply-delay-ms",
                               "--sensors",
                               "--blink-every",
                               "--no-blinks",
                               "--log-frames",
                               "--send",
                               "--send-now",
                               "--silent",
                               "--wrong-reply",
                               "--split-handshake",
                               "--wrong-ack",
                               "--flood",
                               "--restart-after",
                               "--noise",
                               "--split-records",
                               "--hangup-after",
                               "--come-back-after",
                               "--frames",
                               "960 bytes/s",
                               "120 frames/s",
                               "52 ms",
                               "102 ms"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

} // namespace
