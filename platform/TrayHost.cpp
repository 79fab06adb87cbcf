#include "platform/TrayHost.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace {
// The platform's native interface is a QObject (its only base), declared in
// Qt's private headers; the xcb one carries the tray signal.
QObject* nativeInterface()
{
    return reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
}
} // namespace

SystemTrayHost::SystemTrayHost(QObject* parent) : TrayHost(parent)
{
    // The first look also makes the xcb platform follow the tray selection.
    present_ = QSystemTrayIcon::isSystemTrayAvailable();

    // The xcb platform's own signal, the one Qt's tray icon follows too.
    if (QObject* native = nativeInterface()) {
        if (native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
            connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(recheck()));
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &SystemTrayHost::recheck);
    }
}

void SystemTrayHost::recheck()
{
    const bool now = QSystemTrayIcon::isSystemTrayAvailable();
    if (now == present_)
        return;
    present_ = now;
    emit presenceChanged(now);
}
