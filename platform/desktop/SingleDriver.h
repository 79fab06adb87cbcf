#pragma once
// One driver per program folder. The first start takes a lock in the user's
// runtime folder (XDG_RUNTIME_DIR), named after the settings file, and listens
// on a local socket beside it; a later start finds the lock taken, asks the
// running driver over the socket to show its window, and ends.
//
// The lock (flock) decides who runs, so two starts at the same moment cannot
// both win; it goes with its process, so a socket left by a crash is taken
// over by the next start. A later start may hand its activation token (the
// desktop's leave to bring a window to the front, on Wayland) on a line of its
// own before "show"; a driver that knows no such line skips it and still shows
// its window. The socket is a plain Unix one, watched by the
// event loop: a socket class of Qt's would load its network library, whose
// memory every run would pay for one word from a second start.
//
// The place is only ever a folder of the user's own (theirs, a real folder,
// no one else may write in it): without such a runtime folder, a folder of
// theirs in the cache folder, else the settings file's folder.
//
// Whoever else may connect costs little: at most a few clients at a time (the
// oldest goes for a new one), each for a short time, and an accept that fails
// for want of descriptors frees one rather than being tried again at once.
#include <QObject>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

class SingleDriver : public QObject {
    Q_OBJECT

public:
    enum class Role {
        First,   // this process is the driver
        Second,  // another driver runs and was asked to show its window
        Unknown, // no runtime folder or no lock: run anyway, unguarded
    };

    // Takes the place of the driver of `settingsPath`, or hands over to the
    // driver that holds it. `runtimeFolder` empty: the user's runtime folder;
    // `fallbackFolder` empty: "nalvero" in the user's cache folder.
    // `activationToken`, asked only when another driver runs: the token to
    // hand over with the request (empty: none).
    explicit SingleDriver(const std::string& settingsPath, const std::string& runtimeFolder = {},
                          const std::string& fallbackFolder = {}, std::function<std::string()> activationToken = {},
                          QObject* parent = nullptr);

    static constexpr size_t maxClients = 8;
    static constexpr int clientTimeMs = 1000;
    ~SingleDriver() override;

    Role role() const { return role_; }
    // Why the role is Unknown; empty otherwise.
    const std::string& problem() const { return problem_; }
    const std::string& socketPath() const { return socketPath_; }

signals:
    // A later start asked for the window; with the activation token it
    // handed over, valid, or empty.
    void showRequested(const std::string& activationToken);

private:
    struct Client;

    bool takeLock();
    void listen();
    bool askFirstToShow(const std::string& request);
    void acceptRequests();
    void addClient(int fd);
    void readRequest(int fd);
    void dropClient(int fd);
    void dropOldestClient();
    void pauseListening();

    Role role_ = Role::Unknown;
    std::string problem_;
    std::string lockPath_;
    std::string socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> listening_;
    int spareFd_ = -1; // given up when descriptors run out, for one accept
    unsigned long long accepted_ = 0;
    std::map<int, std::unique_ptr<Client>> clients_; // by descriptor
};
