/*
 * Answers D-Bus calls as raw messages rather than through exported slots and properties. A call
 * arrives in handleMessage, which either adds to the item list or serves a property read from a
 * map built out of that list. Nothing here emits a signal, so a client sees a new item only by
 * reading the property again.
 */
#pragma once
// A StatusNotifierWatcher with a host registered, as a panel's tray is: it
// takes the items' registrations and lists them. Registered by the test on a
// connection to a session bus of its own.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

inline const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
inline const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
inline const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

class Watcher : public QDBusVirtualObject {
public:
    // In order of arrival; a repeated registration is listed twice, and nothing here takes an
    // entry out.
    QStringList items;

    QString introspect(const QString&) const override
    {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "</interface>");
    }

    // True means a reply has been sent; false leaves the call to Qt, which answers it with an
    // error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (message.interface() == WatcherService && member == QLatin1String("RegisterStatusNotifierItem")) {
            QString item = message.arguments().value(0).toString();
            // An item may give only its object path; the sender's bus name then goes in front, so
            // "/Item" from ":1.7" is listed as ":1.7/Item". A bus name is kept as given.
            if (item.startsWith(QLatin1Char('/')))
                item = message.service() + item;
            items.append(item);
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() == PropertiesInterface && member == QLatin1String("Get")) {
            const QVariantMap all = properties();
            // Argument 0 of Get is the interface name, argument 1 the property.
            const QString name = message.arguments().value(1).toString();
            if (!all.contains(name))
                return false;
            // Get must return a D-Bus variant; without the QDBusVariant wrapper the reply would
            // carry the bare type, such as a string array.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
            return true;
        }
        if (message.interface() == PropertiesInterface && member == QLatin1String("GetAll")) {
            connection.send(message.createReply(properties()));
            return true;
        }
        return false;
    }

private:
    QVariantMap properties() const
    {
        // Built anew for each read, so it holds the items registered so far.
        return {{QStringLiteral("RegisteredStatusNotifierItems"), items},
                {QStringLiteral("IsStatusNotifierHostRegistered"), true},
                {QStringLiteral("ProtocolVersion"), 0}};
    }
};
