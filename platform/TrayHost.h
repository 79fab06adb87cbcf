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
