#include "app/TrayIcon.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QWidget>

#include <algorithm>
#include <cstring>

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
            return state->component->WndProc(hWnd, Msg, wParam, lParam);
        return CallWindowProc(state->previous, hWnd, Msg, wParam, lParam);
    }
};

TTrayIcon::TTrayIcon(QObject* AOwner, NotificationArea& Shell) : QObject(AOwner), shell_(Shell)
{
    icon_.OnChange = [this](TIcon*) { NotifyShell(NIM_MODIFY); };

    auto* form = qobject_cast<QWidget*>(AOwner);
    if (form == nullptr || !form->isWindow())
        return;
    window_ = MessageWindow::ForForm(form);
    ownerWindow_ = window_->Handle();
    hook_ = std::make_shared<HookState>(HookState{this, window_->WindowProc()});
    window_->SetWindowProc(Hook{hook_});
    const QObjectList& siblings = AOwner->children();
    identifier_ = static_cast<int32_t>(std::count_if(siblings.begin(), siblings.end(), [](QObject* child) {
        return qobject_cast<TTrayIcon*>(child) != nullptr;
    }));
}

TTrayIcon::~TTrayIcon()
{
    NotifyShell(NIM_DELETE);
    icon_.OnChange = nullptr;
    if (hook_) {
        // Put the previous procedure back only while ours is the one in
        // force; behind a later hook ours stays and passes everything on.
        if (!window_.isNull()) {
            const WNDPROC current = window_->WindowProc();
            const Hook* installed = current.target<Hook>();
            if (installed != nullptr && installed->state == hook_)
                window_->SetWindowProc(hook_->previous);
        }
        hook_->component = nullptr;
    }
}

void TTrayIcon::AddToTray() { NotifyShell(NIM_ADD); }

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

LRESULT TTrayIcon::WndProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (Msg != WM_USER + static_cast<UINT>(identifier_))
        return CallWindowProc(hook_->previous, hWnd, Msg, wParam, lParam);
    if (lParam < 0x200 || lParam > 0x209)
        return 1;
    switch (lParam) {
    case 0x200: // WM_MOUSEMOVE
        Raise(OnMouseMove);
        break;
    case 0x201: // WM_LBUTTONDOWN
    case 0x207: // WM_MBUTTONDOWN
        PressRule();
        break;
    case 0x204: // WM_RBUTTONDOWN
        if (!MenuRule())
            PressRule();
        break;
    case 0x202: // WM_LBUTTONUP
    case 0x205: // WM_RBUTTONUP
    case 0x208: // WM_MBUTTONUP
        Raise(OnMouseUp);
        break;
    default: // 0x203, 0x206, 0x209: the double clicks
        Raise(OnDblClick);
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
