#pragma once
// The tray icon component: one icon with a tip in the notification area on
// behalf of the form that owns it. The area's mouse notifications reach the
// form's window as a callback message, which the component catches by putting
// its own routine in front of the window's procedure; a right-button press
// opens the popup menu.
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/tray/Icon.h"

class NotificationArea;
class QAction;
class QMenu;

using TNotifyEvent = std::function<void(QObject* Sender)>;

// A popup menu over QMenu. An item's handler runs from the event loop once the
// menu has closed, not while it is still up.
class TPopupMenu : public QObject {
    Q_OBJECT

public:
    explicit TPopupMenu(QObject* AOwner = nullptr);
    ~TPopupMenu() override;

    // Adds an item; its handler gets the item (a QAction) as Sender.
    QAction* Add(const QString& Caption, TNotifyEvent OnClick);
    QMenu& Menu() { return *menu_; }

    // Pops the menu up at a screen point and returns once it has closed.
    virtual void Popup(int X, int Y);

    bool AutoPopup = true;
    // The component that opened the menu last.
    QObject* PopupComponent = nullptr;

private:
    std::unique_ptr<QMenu> menu_;
};

class TTrayIcon : public QObject {
    Q_OBJECT

public:
    // In the program's notification area (systemNotificationArea), or in the
    // one given.
    explicit TTrayIcon(QObject* AOwner);
    explicit TTrayIcon(QObject* AOwner, NotificationArea& Shell);
    ~TTrayIcon() override;
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;

    void AddToTray();
    // Action is NIM_ADD, NIM_MODIFY or NIM_DELETE (platform/tray/NotifyIcon.h).
    bool NotifyShell(uint32_t Action);

    // Assigning copies the image into the component's own icon object; that,
    // and any later change of the object, sends a modify.
    TIcon& Icon() { return icon_; }
    void Icon(const TIcon& Value) { icon_.Assign(Value); }

    const QString& Tip() const { return tip_; }
    void Tip(const QString& Value);

    TPopupMenu* PopupMenu() const { return popupMenu_; }
    // Also shared with the notification area, for hosts that show it themselves.
    void PopupMenu(TPopupMenu* Value);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnMouseDown;
    TNotifyEvent OnMouseMove;
    TNotifyEvent OnMouseUp;

    // The owner form's window (the handle of its message window) and the
    // icon's number among its tray icons; both 0 when the owner is not a form.
    uint32_t OwnerWindow() const { return ownerWindow_; }
    int32_t Identifier() const { return identifier_; }

private:
    // The form's message window, with the hook in front of its procedure and
    // what the hook routes to: the window-procedure side, kept to the .cpp.
    struct Hook;
    struct HookState;
    struct Owner;

    void Raise(const TNotifyEvent& event);
    void PressRule();
    bool MenuRule();

    NotificationArea& shell_;
    std::unique_ptr<Owner> owner_; // null when the owner is not a form
    uint32_t ownerWindow_ = 0;
    int32_t identifier_ = 0;
    QString tip_;
    TIcon icon_;
    QPointer<TPopupMenu> popupMenu_;
};
