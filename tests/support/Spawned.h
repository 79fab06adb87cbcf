#pragma once
// A process of the test's own, started from PATH with /dev/null as its
// standard streams (or a log of its own) and stopped by its pid.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

class Spawned {
public:
    struct Setup {
        std::vector<std::string> env;   // NAME=value, over the inherited environment
        bool inheritEnvironment = true; // false: `env` is the whole environment
        std::vector<std::string> unset; // names not inherited
        std::string log;                // standard output and error appended here; empty: /dev/null
        // How long stop() waits after asking before it ends the process;
        // empty: as long as it takes.
        std::optional<std::chrono::milliseconds> killAfter;
    };

    // argv[0] is looked up on PATH; extraEnv entries are NAME=value. Open
    // descriptors without close-on-exec are inherited.
    explicit Spawned(std::vector<std::string> argv, std::vector<std::string> extraEnv = {})
        : Spawned(std::move(argv), withEnvironment(std::move(extraEnv)))
    {
    }

    Spawned(std::vector<std::string> argv, Setup setup) : killAfter_(setup.killAfter)
    {
        std::vector<std::string> env = std::move(setup.env);
        for (char** e = environ; setup.inheritEnvironment && *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const std::string& x : env)
                overridden = overridden || x.substr(0, x.find('=')) == name;
            for (const std::string& x : setup.unset)
                overridden = overridden || x == name;
            if (!overridden)
                env.push_back(entry);
        }
        std::vector<char*> args, envp;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (setup.log.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, setup.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        started_ = std::chrono::steady_clock::now();
        const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
        }
    }
    ~Spawned() { stop(); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    // Asked to end (and woken, should a test have paused it), then waited for.
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT); // a test may have paused it
        if (killAfter_ && waitForEnd(*killAfter_))
            return;
        if (killAfter_)
            ::kill(pid_, SIGKILL);
        wait();
    }

    // -1 once it has ended and been waited for.
    pid_t pid() const { return pid_; }
    // Just before the process was created.
    std::chrono::steady_clock::time_point started() const { return started_; }

    void signal(int number)
    {
        if (pid_ > 0)
            ::kill(pid_, number);
    }

    // Whether it still runs; an ended one is waited for.
    bool running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return true;
        ended(status);
        return false;
    }

    // Waits for it to end by itself; false when it still runs after `timeout`.
    bool waitForEnd(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Waits for it to end; its exit status, -1 when a signal ended it.
    int wait()
    {
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            ended(status);
        }
        return exitStatus_;
    }

private:
    static Setup withEnvironment(std::vector<std::string> env)
    {
        Setup setup;
        setup.env = std::move(env);
        return setup;
    }

    void ended(int status)
    {
        pid_ = -1;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    std::optional<std::chrono::milliseconds> killAfter_;
    std::chrono::steady_clock::time_point started_;
    int exitStatus_ = -1;
};
