/*
 * Runs helper programs as child processes and ties the life of each to a C++ object. The Spawned
 * constructor starts the program with posix_spawnp and the destructor ends it. Xvfb puts a server
 * on top of that: its constructor hands the child one end of a pipe and blocks until a display
 * number comes back through it. So display() is usable as soon as the object exists, and a server
 * that fails to report shows up as an exception from the constructor.
 */
#pragma once
// Processes of the test's own: the X server on a display number it picks
// itself (-displayfd) and the tray host. Each is stopped by its pid.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class Spawned {
public:
    // argv[0] is looked up on PATH; extraEnv entries are NAME=value. Open
    // descriptors without close-on-exec are inherited.
    explicit Spawned(std::vector<std::string> argv, std::vector<std::string> extraEnv = {})
    {
        std::vector<std::string> env = std::move(extraEnv);
        // Entries from extraEnv win over inherited ones of the same name: given DISPLAY=:7, an
        // inherited DISPLAY=:0 is left out, so the child sees one value.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const std::string& x : env)
                overridden = overridden || x.substr(0, x.find('=')) == name;
            if (!overridden)
                env.push_back(entry);
        }
        // These arrays point into the strings of argv and env, which must stay unchanged until the
        // spawn call is done.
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
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp returns the error number itself and does not report through errno.
        const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(failed));
        }
    }
    ~Spawned() { stop(); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    void stop()
    {
        // Makes a second stop() harmless. It also keeps kill() from getting 0 or -1, which would
        // signal a whole group of processes.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Waits without a time limit and reaps the child, so no zombie stays; a signal arriving
        // meanwhile only restarts the wait.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// An Xvfb listening on no TCP port, on the first free display number.
class Xvfb {
public:
    Xvfb() : server_(start()) {}
    const std::string& display() const { return display_; }

private:
    Spawned* start()
    {
        // Both ends start close-on-exec. Only the duplicate made for the child is inherited, and
        // its number is at least 3 because 0 to 2 become /dev/null there.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        // The write end, without close-on-exec, is Xvfb's -displayfd.
        const int writeEnd = ::fcntl(fds[1], F_DUPFD, 3);
        ::close(fds[1]);
        Spawned* server = nullptr;
        try {
            server = new Spawned({"Xvfb", "-displayfd", std::to_string(writeEnd), "-screen", "0", "800x600x24",
                                  "-nolisten", "tcp", "-noreset"});
        } catch (...) {
            ::close(writeEnd);
            ::close(fds[0]);
            throw;
        }
        ::close(writeEnd);
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Reads byte by byte up to the newline. With the parent's write end closed, a server that
        // exits early gives end of file here.
        while (number.empty() || number.back() != '\n') {
            // Recomputed for each byte, so the 30 seconds bound the whole wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            char c;
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 || ::read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
        ::close(fds[0]);
        // Digits without the newline may be a cut number, so they count as failure too.
        if (number.empty() || number.back() != '\n') {
            delete server;
            throw std::runtime_error("Xvfb did not report its display number");
        }
        number.pop_back();
        display_ = ":" + number;
        return server;
    }

    // Declared before server_ because start(), which runs in server_'s initialiser, assigns it.
    std::string display_;
    std::unique_ptr<Spawned> server_;
};
