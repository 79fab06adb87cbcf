#pragma once
// Runs the device simulator on a pseudo-terminal of its own, with its port map
// written into a temporary program folder of the test, and collects its log.
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

class Devsim {
public:
    explicit Devsim(QStringList options)
    {
        QStringList args{QStringLiteral("--program-dir"), folder_.path()};
        args += options;
        process_.setProgram(QStringLiteral(NALVERO_DEVSIM_PATH));
        process_.setArguments(args);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { collect(); });
        process_.start();
        started_ = process_.waitForStarted(5000)
                   && QTest::qWaitFor([this] { return QFile::exists(portMapPath()) && hasLine("port "); }, 10000);
    }
    ~Devsim()
    {
        // A failed test shows what the device saw; that is where a link fault shows.
        if (::testing::Test::HasFailure()) {
            std::cerr << "devsim's log:\n";
            for (const std::string& l : lines_)
                std::cerr << "  " << l << '\n';
        }
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate(); // our own child, by its pid
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    Devsim(const Devsim&) = delete;
    Devsim& operator=(const Devsim&) = delete;

    bool started() const { return started_; }
    QString folder() const { return folder_.path(); }
    QString portMapPath() const { return folder_.filePath(QStringLiteral("nalvero.ports")); }
    const std::vector<std::string>& log() const { return lines_; }
    // The pseudo-terminal the device is on, as its first line names it.
    std::string portPath() const
    {
        const std::string prefix = "port ";
        for (const std::string& l : lines_) {
            if (l.rfind(prefix, 0) == 0)
                return l.substr(prefix.size());
        }
        return {};
    }

    bool hasLine(const std::string& prefix) const { return countLines(prefix) > 0; }
    size_t countLines(const std::string& prefix) const
    {
        return static_cast<size_t>(
            std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Waits, with the event loop running, until `n` lines start with `prefix`.
    bool waitForLines(const std::string& prefix, size_t n = 1, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return countLines(prefix) >= n; }, timeoutMs);
    }
    bool finished() const { return process_.state() == QProcess::NotRunning; }
    // One line of commands (started with --commands), such as "head 100 200".
    void command(const std::string& line)
    {
        process_.write(QByteArray::fromStdString(line + "\n"));
        process_.waitForBytesWritten(5000);
    }

private:
    void collect()
    {
        partial_ += process_.readAllStandardOutput().toStdString();
        size_t end;
        while ((end = partial_.find('\n')) != std::string::npos) {
            lines_.push_back(partial_.substr(0, end));
            partial_.erase(0, end + 1);
        }
    }

    QTemporaryDir folder_;
    QProcess process_;
    std::vector<std::string> lines_;
    std::string partial_;
    bool started_ = false;
};
