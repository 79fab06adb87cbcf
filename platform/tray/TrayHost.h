#pragma once
// Whether the desktop has a notification area to show the tray icon in now,
// and word when that changes. The window must never hide into nothing.
#include <QObject>

class TrayHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool present() const = 0;

signals:
    // Raised only when present() has really changed.
    void presenceChanged(bool present);
};

// The desktop's own, as Qt's tray icon sees it (QSystemTrayIcon): an XEmbed
// tray, or the StatusNotifierItem host when Qt took that one at start-up.
// Without polling: on xcb Qt reports the XEmbed tray's window coming and going
// (the owner of the tray selection); on the session bus the
// StatusNotifierWatcher's name is followed.
class SystemTrayHost : public TrayHost {
    Q_OBJECT

public:
    explicit SystemTrayHost(QObject* parent = nullptr);
    bool present() const override { return present_; }

private slots:
    void recheck();

private:
    bool present_ = false;
};

// Qt picks its kind of tray icon (StatusNotifierItem over D-Bus, or XEmbed)
// once in a process, at its first look at the tray, and keeps it. So that a
// panel that comes after the driver still gets the icon, that first look
// waits until a tray of either kind is there: a StatusNotifierWatcher with a
// host on the session bus, or on X11 an XEmbed tray (the owner of the tray
// selection, followed through XFixes, without polling). Without a session bus
// there is nothing to wait for. A watcher that takes the name over from
// another is passed on, so that the icons can be registered with it; one that
// comes back after a gap (a panel restarted) gets them from Qt itself.
class TrayArrival : public QObject {
    Q_OBJECT

public:
    // The program's one, living as long as the application object.
    static TrayArrival& instance();
    // Qt may look at the tray now.
    bool settled() const { return settled_; }

signals:
    void settledNow();
    // Settled, and the StatusNotifierWatcher's name went to a new owner
    // straight from the old one, which Qt does not register its items with.
    void watcherChanged();

private slots:
    void watcherOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void hostRegistered();
    void xEvents();

private:
    explicit TrayArrival(QObject* parent);
    ~TrayArrival() override;
    bool hostNow() const;
    bool followXEmbedTray();
    void settle();
    void stopFollowingX();

    bool settled_ = false;
    void* xDisplay_ = nullptr; // our own connection while waiting on X11
    unsigned long traySelection_ = 0;
    int xfixesEvent_ = 0;
    class QSocketNotifier* xNotifier_ = nullptr;
};
