#pragma once
// Runs the device simulator on a pseudo-terminal of its own, with its port map
// written into a temporary program folder of the test, and collects its log.
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// It is started with posix_spawn, not QProcess: QProcess's child runs in the
// test's own memory until its exec, and what it does there leaves
// ThreadSanitizer blind to the locks of the test's main thread from then on,
// which the report stream's thread hands its notices over with.
class Devsim {
public:
    explicit Devsim(QStringList options)
    {
        QStringList args{QStringLiteral(NALVERO_DEVSIM_PATH), QStringLiteral("--program-dir"), folder_.path()};
        args += options;
        std::vector<std::string> argv;
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        std::vector<char*> argp;
        for (std::string& a : argv)
            argp.push_back(a.data());
        argp.push_back(nullptr);

        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int failed = ::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (failed != 0) {
            pid_ = -1;
            return;
        }
        ::fcntl(output_, F_SETFL, ::fcntl(output_, F_GETFL) | O_NONBLOCK);
        notifier_ = std::make_unique<QSocketNotifier>(output_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { collect(); });
        started_ = QTest::qWaitFor([this] { return QFile::exists(portMapPath()) && hasLine("port "); }, 10000);
    }
    ~Devsim()
    {
        notifier_.reset();
        // A failed test shows what the device saw; that is where a link fault shows.
        if (::testing::Test::HasFailure()) {
            collect();
            std::cerr << "devsim's log:\n";
            for (const std::string& l : lines_)
                std::cerr << "  " << l << '\n';
        }
        if (pid_ > 0 && !finished()) {
            ::kill(pid_, SIGTERM); // our own child, by its pid
            if (!waitForEnd(5000)) {
                ::kill(pid_, SIGKILL);
                waitForEnd(5000);
            }
        }
        if (input_ >= 0)
            ::close(input_);
        if (output_ >= 0)
            ::close(output_);
    }
    Devsim(const Devsim&) = delete;
    Devsim& operator=(const Devsim&) = delete;

    bool started() const { return started_; }
    QString folder() const { return folder_.path(); }
    QString portMapPath() const { return folder_.filePath(QStringLiteral("nalvero.ports")); }
    const std::vector<std::string>& log() const
    {
        collect();
        return lines_;
    }
    // The pseudo-terminal the device is on, as its first line names it.
    std::string portPath() const
    {
        const std::string prefix = "port ";
        for (const std::string& l : log()) {
            if (l.rfind(prefix, 0) == 0)
                return l.substr(prefix.size());
        }
        return {};
    }

    bool hasLine(const std::string& prefix) const { return countLines(prefix) > 0; }
    size_t countLines(const std::string& prefix) const
    {
        const std::vector<std::string>& lines = log();
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Waits, with the event loop running, until `n` lines start with `prefix`.
    bool waitForLines(const std::string& prefix, size_t n = 1, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return countLines(prefix) >= n; }, timeoutMs);
    }
    bool finished() const
    {
        if (pid_ <= 0)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        return true;
    }
    // One line of commands (started with --commands), such as "head 100 200".
    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

private:
    void collect() const
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = output_ >= 0 ? ::read(output_, buffer, sizeof buffer) : -1;
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            partial_.append(buffer, static_cast<size_t>(n));
        }
        size_t end;
        while ((end = partial_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_.substr(0, end));
            partial_.erase(0, end + 1);
        }
    }
    bool waitForEnd(int timeoutMs) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!finished()) {
            if (deadline.hasExpired())
                return false;
            ::usleep(10000); // the child's end has no descriptor to wait on here
        }
        return true;
    }

    QTemporaryDir folder_;
    mutable pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    mutable std::vector<std::string> lines_;
    mutable std::string partial_;
    bool started_ = false;
};
