#include "app/TrayIcon.h"

#include "platform/tray/NotifyIcon.h"
#include "platform/tray/WindowProc.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <type_traits>

static_assert(std::is_same_v<HWND, uint32_t>, "OwnerWindow() hands the message window's handle out as it is");

TPopupMenu::TPopupMenu(QObject* AOwner) : QObject(AOwner), menu_(std::make_unique<QMenu>()) {}

TPopupMenu::~TPopupMenu() = default;

QAction* TPopupMenu::Add(const QString& Caption, TNotifyEvent OnClick)
{
    QAction* item = menu_->addAction(Caption);
    // Queued: the handler runs when the menu's caller processes pending
    // messages after the popup, as a chosen item's command does.
    connect(
        item, &QAction::triggered, this,
        [item, handler = std::move(OnClick)] {
            if (handler)
                handler(item);
        },
        Qt::QueuedConnection);
    return item;
}

void TPopupMenu::Popup(int X, int Y)
{
    if (menu_->isVisible())
        return;
    menu_->exec(QPoint(X, Y));
}

// What the hook routes to. The component clears it when it goes, so a hook
// still installed behind a later one passes every message on from then.
struct TTrayIcon::HookState {
    TTrayIcon* component;
    WNDPROC previous;
};

struct TTrayIcon::Hook {
    std::shared_ptr<HookState> state;
    LRESULT operator()(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) const
    {
        if (state->component != nullptr)
            return route(*state->component, hWnd, Msg, wParam, lParam);
        return CallWindowProc(state->previous, hWnd, Msg, wParam, lParam);
    }
    // The component's own procedure: its callback message becomes its events,
    // every other message goes on to the procedure it replaced.
    LRESULT route(TTrayIcon& icon, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) const;
};

struct TTrayIcon::Owner {
    QPointer<MessageWindow> window;
    std::shared_ptr<HookState> hook;
};

TTrayIcon::TTrayIcon(QObject* AOwner) : TTrayIcon(AOwner, systemNotificationArea()) {}

TTrayIcon::TTrayIcon(QObject* AOwner, NotificationArea& Shell) : QObject(AOwner), shell_(Shell)
{
    icon_.OnChange = [this](TIcon*) { NotifyShell(NIM_MODIFY); };

    auto* form = qobject_cast<QWidget*>(AOwner);
    if (form == nullptr || !form->isWindow())
        return;
    owner_ = std::make_unique<Owner>();
    owner_->window = MessageWindow::ForForm(form);
    ownerWindow_ = owner_->window->Handle();
    owner_->hook = std::make_shared<HookState>(HookState{this, owner_->window->WindowProc()});
    owner_->window->SetWindowProc(Hook{owner_->hook});
    const QObjectList& siblings = AOwner->children();
    identifier_ = static_cast<int32_t>(std::count_if(siblings.begin(), siblings.end(), [](QObject* child) {
        return qobject_cast<TTrayIcon*>(child) != nullptr;
    }));
}

TTrayIcon::~TTrayIcon()
{
    NotifyShell(NIM_DELETE);
    icon_.OnChange = nullptr;
    if (owner_) {
        // Put the previous procedure back only while ours is the one in
        // force; behind a later hook ours stays and passes everything on.
        const std::shared_ptr<HookState>& hook = owner_->hook;
        if (!owner_->window.isNull()) {
            const WNDPROC current = owner_->window->WindowProc();
            const Hook* installed = current.target<Hook>();
            if (installed != nullptr && installed->state == hook)
                owner_->window->SetWindowProc(hook->previous);
        }
        hook->component = nullptr;
    }
}

void TTrayIcon::AddToTray()
{
    NotifyShell(NIM_ADD);
}

bool TTrayIcon::NotifyShell(uint32_t Action)
{
    NotifyIconData data{};
    data.cbSize = sizeof data;
    data.hWnd = ownerWindow_;
    data.uID = static_cast<UINT>(identifier_);
    data.uFlags = NIF_MESSAGE | NIF_ICON;
    data.uCallbackMessage = WM_USER + static_cast<UINT>(identifier_);
    data.hIcon = icon_.Empty() ? LoadIconA(nullptr, IDI_WINLOGO) : icon_.Handle();
    if (!tip_.isEmpty()) {
        data.uFlags |= NIF_TIP;
        // A longer tip is cut to what the record holds, at a character
        // boundary so the area never sees half a character.
        const QByteArray text = tip_.toUtf8();
        qsizetype length = std::min<qsizetype>(text.size(), sizeof data.szTip - 1);
        if (length < text.size())
            while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
                --length;
        std::memcpy(data.szTip, text.constData(), static_cast<size_t>(length));
        data.szTip[length] = '\0';
    }
    return shell_.Shell_NotifyIcon(Action, data);
}

void TTrayIcon::PopupMenu(TPopupMenu* Value)
{
    popupMenu_ = Value;
    shell_.ShareMenu(ownerWindow_, static_cast<UINT>(identifier_), Value != nullptr ? &Value->Menu() : nullptr);
}

void TTrayIcon::Tip(const QString& Value)
{
    tip_ = Value;
    NotifyShell(NIM_MODIFY);
}

LRESULT TTrayIcon::Hook::route(TTrayIcon& icon, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) const
{
    if (Msg != WM_USER + static_cast<UINT>(icon.identifier_))
        return CallWindowProc(state->previous, hWnd, Msg, wParam, lParam);
    if (lParam < WM_MOUSEMOVE || lParam > WM_MBUTTONDBLCLK)
        return 1;
    switch (lParam) {
    case WM_MOUSEMOVE:
        icon.Raise(icon.OnMouseMove);
        break;
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
        icon.PressRule();
        break;
    case WM_RBUTTONDOWN:
        if (!icon.MenuRule())
            icon.PressRule();
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        icon.Raise(icon.OnMouseUp);
        break;
    default: // the three double clicks
        icon.Raise(icon.OnDblClick);
        break;
    }
    return 0;
}

void TTrayIcon::Raise(const TNotifyEvent& event)
{
    if (event)
        event(this);
}

void TTrayIcon::PressRule()
{
    if (OnMouseDown)
        OnMouseDown(this);
    else if (OnClick)
        OnClick(this);
}

bool TTrayIcon::MenuRule()
{
    TPopupMenu* menu = popupMenu_;
    if (menu == nullptr || !menu->AutoPopup)
        return false;
    // Handlers that run in the pending messages may end the component or the
    // menu; what follows then is skipped.
    const QPointer<TTrayIcon> self(this);
    const QPointer<TPopupMenu> guard(menu);
    SetForegroundWindow(ownerWindow_);
    QCoreApplication::processEvents();
    if (self.isNull() || guard.isNull())
        return true;
    menu->PopupComponent = parent();
    const QPoint at = QCursor::pos();
    menu->Popup(at.x(), at.y());
    if (self.isNull())
        return true;
    QCoreApplication::processEvents();
    return true;
}
