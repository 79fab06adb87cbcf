#include "platform/tray/TrayHost.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <string>

// Last: Xlib's macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The platform's native interface is a QObject (its only base), declared in
// Qt's private headers; the xcb one carries the tray signal.
QObject* nativeInterface()
{
    return reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
}

Display* qtDisplay()
{
#if QT_CONFIG(xcb)
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return x11->display();
#endif
    return nullptr;
}

} // namespace

TrayArrival& TrayArrival::instance()
{
    static QPointer<TrayArrival> arrival;
    if (arrival.isNull())
        arrival = new TrayArrival(QCoreApplication::instance());
    return *arrival;
}

TrayArrival::TrayArrival(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        settled_ = true;
        return;
    }
    auto* watcher = new QDBusServiceWatcher(WatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayArrival::watcherOwnerChanged);
    // A watcher may take its name before its host is there.
    bus.connect(WatcherService, WatcherPath, WatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(hostRegistered()));
    if (hostNow() || followXEmbedTray())
        settle();
}

TrayArrival::~TrayArrival()
{
    stopFollowingX();
}

bool TrayArrival::hostNow() const
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("Get"));
    get.setArguments({WatcherService, QStringLiteral("IsStatusNotifierHostRegistered")});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && qvariant_cast<QDBusVariant>(reply.arguments().front()).variant().toBool();
}

// Starts following the X11 tray selection on a connection of our own; true
// when a tray owns it already.
bool TrayArrival::followXEmbedTray()
{
    Display* qt = qtDisplay();
    if (qt == nullptr)
        return false;
    Display* own = XOpenDisplay(DisplayString(qt));
    if (own == nullptr)
        return false;
    int errorBase = 0;
    if (!XFixesQueryExtension(own, &xfixesEvent_, &errorBase)) {
        XCloseDisplay(own);
        return false;
    }
    xDisplay_ = own;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(own));
    traySelection_ = XInternAtom(own, name.c_str(), False);
    XFixesSelectSelectionInput(own, DefaultRootWindow(own), traySelection_, XFixesSetSelectionOwnerNotifyMask);
    const bool owned = XGetSelectionOwner(own, traySelection_) != None;
    XFlush(own);
    xNotifier_ = new QSocketNotifier(ConnectionNumber(own), QSocketNotifier::Read, this);
    connect(xNotifier_, &QSocketNotifier::activated, this, &TrayArrival::xEvents);
    return owned;
}

void TrayArrival::xEvents()
{
    auto* own = static_cast<Display*>(xDisplay_);
    if (own == nullptr)
        return;
    bool trayCame = false;
    while (XPending(own) > 0) {
        XEvent e;
        XNextEvent(own, &e);
        if (e.type == xfixesEvent_ + XFixesSelectionNotify) {
            const auto* notice = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&e);
            trayCame = trayCame || (notice->selection == traySelection_ && notice->owner != None);
        }
    }
    if (trayCame && !settled_)
        settle();
}

void TrayArrival::stopFollowingX()
{
    delete xNotifier_;
    xNotifier_ = nullptr;
    if (xDisplay_ != nullptr)
        XCloseDisplay(static_cast<Display*>(xDisplay_));
    xDisplay_ = nullptr;
}

void TrayArrival::watcherOwnerChanged(const QString&, const QString& oldOwner, const QString& newOwner)
{
    if (newOwner.isEmpty())
        return;
    if (!settled_) {
        if (hostNow())
            settle();
        return;
    }
    // A watcher that comes after a gap gets Qt's items registered again by Qt
    // itself; making them anew as well would hand it an item that is gone a
    // moment later. Only a handover without a gap is left to us.
    if (!oldOwner.isEmpty())
        emit watcherChanged();
}

void TrayArrival::hostRegistered()
{
    if (!settled_)
        settle();
}

void TrayArrival::settle()
{
    stopFollowingX();
    settled_ = true;
    emit settledNow();
}

SystemTrayHost::SystemTrayHost(QObject* parent) : TrayHost(parent)
{
    TrayArrival& arrival = TrayArrival::instance();
    // The first look also makes the xcb platform follow the tray selection.
    present_ = arrival.settled() && QSystemTrayIcon::isSystemTrayAvailable();
    connect(&arrival, &TrayArrival::settledNow, this, &SystemTrayHost::recheck);

    // The xcb platform's own signal, the one Qt's tray icon follows too.
    if (QObject* native = nativeInterface()) {
        if (native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
            connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(recheck()));
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto* watcher = new QDBusServiceWatcher(WatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &SystemTrayHost::recheck);
    }
}

void SystemTrayHost::recheck()
{
    const bool now = TrayArrival::instance().settled() && QSystemTrayIcon::isSystemTrayAvailable();
    if (now == present_)
        return;
    present_ = now;
    emit presenceChanged(now);
}
