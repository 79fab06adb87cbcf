#pragma once
// The notification area: one call that adds, changes or removes an icon from
// a fixed record (which carries an icon handle, platform/tray/Icon.h), and the
// real area over QSystemTrayIcon, whose clicks come back as callback messages
// posted to the icon's window.
#include <QIcon>
#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <utility>

#include "platform/tray/Icon.h"
#include "platform/tray/WindowProc.h"

class QMenu;

inline constexpr uint32_t NIM_ADD = 0;
inline constexpr uint32_t NIM_MODIFY = 1;
inline constexpr uint32_t NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 1;
inline constexpr UINT NIF_ICON = 2;
inline constexpr UINT NIF_TIP = 4;

// The record in its 88-byte form: six 32-bit members (the handles are 32-bit
// values, as in that form) and a tip of 63 characters plus its zero.
struct NotifyIconData {
    uint32_t cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    char szTip[64];
};
static_assert(sizeof(NotifyIconData) == 88);
static_assert(offsetof(NotifyIconData, hWnd) == 4);
static_assert(offsetof(NotifyIconData, uID) == 8);
static_assert(offsetof(NotifyIconData, uFlags) == 12);
static_assert(offsetof(NotifyIconData, uCallbackMessage) == 16);
static_assert(offsetof(NotifyIconData, hIcon) == 20);
static_assert(offsetof(NotifyIconData, szTip) == 24);

class NotificationArea {
public:
    virtual ~NotificationArea() = default;
    // True when the area accepted the action.
    virtual bool Shell_NotifyIcon(uint32_t action, const NotifyIconData& data) = 0;
    // The menu of an icon, for a host that shows menus itself: a
    // StatusNotifierItem host reads it over D-Bus and never asks the owner to
    // pop it up. Null takes it back. The owner still pops it up on the
    // right-button message wherever that comes.
    virtual void ShareMenu(HWND /*hWnd*/, UINT /*uID*/, QMenu* /*menu*/) {}
};

class QSystemTrayIcon;

// The real notification area. Qt picks StatusNotifierItem where a host is
// registered on the session bus and XEmbed otherwise; both bring the icon
// back by themselves when the host is re-created. Icons added before any tray
// is there wait for one (TrayArrival), and a StatusNotifierWatcher that changes
// owner gets them registered anew. A shared menu goes to the
// StatusNotifierItem as its D-Bus menu; an XEmbed tray gets none, as Qt would
// pop it up there itself besides the owner's.
class SystemTrayArea : public QObject, public NotificationArea {
    Q_OBJECT

public:
    explicit SystemTrayArea(QObject* parent = nullptr);
    ~SystemTrayArea() override;

    bool Shell_NotifyIcon(uint32_t action, const NotifyIconData& data) override;
    void ShareMenu(HWND hWnd, UINT uID, QMenu* menu) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the records have set so far, kept so that the icon can be made,
    // or made again, from it.
    struct Entry {
        QSystemTrayIcon* icon = nullptr; // null while no tray is there yet
        UINT callbackMessage = 0;
        bool hasMessage = false;
        QIcon image;
        QString tip;
    };
    using Key = std::pair<HWND, UINT>;

    void apply(Entry& entry, const NotifyIconData& data);
    void show(const Key& key, Entry& entry);
    void remove(Entry& entry);
    void showWaiting();
    void registerAnew();
    void activated(const Key& key, int reason);
    void report(const Key& key, std::initializer_list<LPARAM> mouseMessages);

    std::map<Key, Entry> icons_;
    std::map<Key, QPointer<QMenu>> menus_;
    bool overDBus_ = false; // Qt shows our icons as StatusNotifierItems
};

// The program's notification area, living as long as the application object.
NotificationArea& systemNotificationArea();
