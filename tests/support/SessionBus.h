#pragma once
// A session bus of the test's own: a dbus-daemon listening on a socket in a
// temporary folder of the test, stopped by its pid. Never the machine's bus.
#include <QDBusConnection>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/Spawned.h"

class SessionBus {
public:
    SessionBus()
    {
        const std::string socket = folder_.filePath(QStringLiteral("bus")).toStdString();
        address_ = "unix:path=" + socket;
        daemon_ = std::make_unique<Spawned>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
        // Ready once a client gets through to it.
        const bool up = QTest::qWaitFor(
            [&] {
                QDBusConnection probe = QDBusConnection::connectToBus(QString::fromStdString(address_), probeName());
                const bool connected = probe.isConnected();
                QDBusConnection::disconnectFromBus(probeName());
                return connected;
            },
            10000);
        if (!up)
            throw std::runtime_error("the test's dbus-daemon did not come up");
    }
    ~SessionBus() { daemon_.reset(); }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // What DBUS_SESSION_BUS_ADDRESS holds for a program on this bus.
    const std::string& address() const { return address_; }
    // A connection of the test's own to it, by a name of the caller's.
    QDBusConnection connect(const QString& name) const
    {
        return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
    }

private:
    QString probeName() const { return QStringLiteral("nalvero-test-probe"); }

    QTemporaryDir folder_;
    std::string address_;
    std::unique_ptr<Spawned> daemon_;
};
