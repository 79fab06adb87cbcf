#pragma once
// A session manager of the test's own (XSMP over ICE, as xsm, GNOME's and
// KDE's are), enough to log a client out: it accepts one client, asks it to
// save itself for a shutdown and then tells it to die. It listens on a local
// socket only; `pump` handles what has arrived, on the test's thread.
#include <poll.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// Last: Xlib-style macros.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

extern "C" int _IceTransNoListen(const char* protocol); // libICE: leave a transport out

class SessionManager {
public:
    SessionManager()
    {
        for (const char* transport : {"tcp", "inet", "inet6"})
            _IceTransNoListen(transport);
        // A client that goes is no reason to end the test (libICE's default),
        // nor is a write to its closed socket.
        IceSetIOErrorHandler([](IceConn) {});
        ::signal(SIGPIPE, SIG_IGN);
        char error[256] = {};
        if (!SmsInitialize("nalvero-test", "1.0", &SessionManager::newClient, this, &SessionManager::anyHost,
                           sizeof error, error))
            throw std::runtime_error(std::string("SmsInitialize: ") + error);
        if (!IceListenForConnections(&count_, &listeners_, sizeof error, error) || count_ == 0)
            throw std::runtime_error(std::string("IceListenForConnections: ") + error);
        for (int i = 0; i < count_; ++i)
            IceSetHostBasedAuthProc(listeners_[i], &SessionManager::anyHost);
        char* ids = IceComposeNetworkIdList(count_, listeners_);
        networkIds_ = ids;
        free(ids);
    }
    ~SessionManager()
    {
        // A client still connected at the end goes with its connection.
        if (client_ != nullptr)
            SmsCleanUp(client_);
        for (IceConn c : connections_) {
            IceSetShutdownNegotiation(c, False);
            IceCloseConnection(c);
        }
        IceFreeListenObjs(count_, listeners_);
    }
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // What the client finds in SESSION_MANAGER.
    const std::string& address() const { return networkIds_; }
    bool registered() const { return client_ != nullptr && registered_; }
    bool saved() const { return saved_; }

    // The logout as desktops send it: save both the session's state and the
    // data, shutting down, no interaction.
    void logOut() { SmsSaveYourself(client_, SmSaveBoth, True, SmInteractStyleNone, False); }
    void die() { SmsDie(client_); }

    void pump(int timeoutMs = 20)
    {
        std::vector<pollfd> fds;
        for (int i = 0; i < count_; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners_[i]), POLLIN, 0});
        for (IceConn c : connections_)
            fds.push_back({IceConnectionNumber(c), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeoutMs) <= 0)
            return;
        const std::vector<IceConn> polled = connections_;
        for (int i = 0; i < count_; ++i) {
            if (fds[static_cast<size_t>(i)].revents & POLLIN)
                accept(listeners_[i]);
        }
        std::vector<IceConn> open(connections_.begin() + static_cast<long>(polled.size()), connections_.end());
        for (size_t k = 0; k < polled.size(); ++k) {
            IceConn c = polled[k];
            if ((fds[static_cast<size_t>(count_) + k].revents & (POLLIN | POLLHUP))
                && IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError) {
                if (client_ != nullptr && SmsGetIceConnection(client_) == c) {
                    SmsCleanUp(client_);
                    client_ = nullptr;
                }
                IceSetShutdownNegotiation(c, False);
                IceCloseConnection(c);
                continue;
            }
            open.push_back(c);
        }
        connections_ = open;
    }

private:
    void accept(IceListenObj listener)
    {
        IceAcceptStatus status;
        IceConn c = IceAcceptConnection(listener, &status);
        if (c == nullptr || status != IceAcceptSuccess)
            return;
        IceConnectStatus state;
        while ((state = IceConnectionStatus(c)) == IceConnectPending) {
            if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError)
                return;
        }
        if (state == IceConnectAccepted)
            connections_.push_back(c);
    }

    static Bool anyHost(char*) { return True; }

    static Status newClient(SmsConn conn, SmPointer data, unsigned long* mask, SmsCallbacks* cb, char**)
    {
        auto* self = static_cast<SessionManager*>(data);
        self->client_ = conn;
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
                | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
                | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
                | SmsGetPropertiesProcMask;
        cb->register_client.callback = [](SmsConn c, SmPointer d, char*) -> Status {
            char* id = SmsGenerateClientID(c);
            SmsRegisterClientReply(c, id);
            free(id);
            static_cast<SessionManager*>(d)->registered_ = true;
            return 1;
        };
        cb->register_client.manager_data = self;
        cb->interact_request.callback = [](SmsConn c, SmPointer, int) { SmsInteract(c); };
        cb->interact_done.callback = [](SmsConn, SmPointer, Bool) {};
        cb->save_yourself_request.callback = [](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {};
        cb->save_yourself_phase2_request.callback = [](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); };
        cb->save_yourself_done.callback = [](SmsConn c, SmPointer d, Bool) {
            static_cast<SessionManager*>(d)->saved_ = true;
            SmsSaveComplete(c);
        };
        cb->save_yourself_done.manager_data = self;
        cb->close_connection.callback = [](SmsConn c, SmPointer d, int count, char** reasons) {
            auto* s = static_cast<SessionManager*>(d);
            if (s->client_ == c)
                s->client_ = nullptr;
            SmFreeReasons(count, reasons);
            SmsCleanUp(c);
        };
        cb->close_connection.manager_data = self;
        // The callbacks own what they are handed.
        cb->set_properties.callback = [](SmsConn, SmPointer, int count, SmProp** props) {
            for (int i = 0; i < count; ++i)
                SmFreeProperty(props[i]);
            free(props);
        };
        cb->delete_properties.callback = [](SmsConn, SmPointer, int count, char** names) {
            for (int i = 0; i < count; ++i)
                free(names[i]);
            free(names);
        };
        cb->get_properties.callback = [](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); };
        return 1;
    }

    int count_ = 0;
    IceListenObj* listeners_ = nullptr;
    std::string networkIds_;
    std::vector<IceConn> connections_;
    SmsConn client_ = nullptr;
    bool registered_ = false;
    bool saved_ = false;
};
