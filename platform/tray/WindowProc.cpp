#include "platform/tray/WindowProc.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <unordered_map>

namespace {

// Everything runs on the GUI thread, so the registry needs no lock.
std::unordered_map<HWND, MessageWindow*>& windows()
{
    static std::unordered_map<HWND, MessageWindow*> map;
    return map;
}

HWND nextHandle()
{
    static HWND last = 0;
    do {
        ++last;
    } while (last == 0 || windows().count(last) != 0);
    return last;
}

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent : public QEvent {
public:
    MessageEvent(UINT m, WPARAM w, LPARAM l) : QEvent(kMessageEvent), msg(m), wParam(w), lParam(l) {}
    const UINT msg;
    const WPARAM wParam;
    const LPARAM lParam;
};

LRESULT defaultProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

// A bound only: xcb reports a lost focus 100 ms after the window lost it.
constexpr int kFocusReportPatience = 1000;

// On X11 a window that has just been hidden keeps the application's focus
// until xcb, after a grace for a focus that may come straight back, reports
// it gone; the application then goes inactive, and Qt closes every popup.
// A menu opened in that gap (a right click on the tray icon just after "&OK"
// hid the window) was so closed the moment it showed. The report is awaited
// first; the menu's own grab makes the application active again.
void awaitFocusLeavingHiddenWindow()
{
    const QWindow* focus = QGuiApplication::focusWindow();
    if (focus == nullptr || focus->isVisible() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QEventLoop wait;
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &wait, &QEventLoop::quit);
    QTimer::singleShot(kFocusReportPatience, &wait, &QEventLoop::quit);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

MessageWindow::MessageWindow(QObject* parent, WNDPROC ownProc)
    : QObject(parent), handle_(nextHandle()), proc_(ownProc ? std::move(ownProc) : WNDPROC(defaultProc))
{
    windows().emplace(handle_, this);
}

MessageWindow::~MessageWindow()
{
    windows().erase(handle_);
}

WNDPROC MessageWindow::SetWindowProc(WNDPROC proc)
{
    WNDPROC previous = std::move(proc_);
    proc_ = proc ? std::move(proc) : WNDPROC(defaultProc);
    return previous;
}

LRESULT MessageWindow::Perform(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // A copy: the procedure may replace itself, or be replaced, while it runs.
    const WNDPROC proc = proc_;
    return proc(handle_, msg, wParam, lParam);
}

void MessageWindow::Post(UINT msg, WPARAM wParam, LPARAM lParam)
{
    QCoreApplication::postEvent(this, new MessageEvent(msg, wParam, lParam));
}

void MessageWindow::BringToForeground()
{
    auto* widget = qobject_cast<QWidget*>(parent());
    if (widget == nullptr)
        return;
    if (!widget->window()->isVisible()) {
        awaitFocusLeavingHiddenWindow();
        return;
    }
    widget->window()->raise();
    widget->window()->activateWindow();
}

bool MessageWindow::event(QEvent* e)
{
    if (e->type() != kMessageEvent)
        return QObject::event(e);
    const auto* m = static_cast<MessageEvent*>(e);
    Perform(m->msg, m->wParam, m->lParam);
    return true;
}

MessageWindow* MessageWindow::FromHandle(HWND handle)
{
    const auto found = windows().find(handle);
    return found == windows().end() ? nullptr : found->second;
}

MessageWindow* MessageWindow::ForForm(QWidget* form)
{
    if (form == nullptr)
        return nullptr;
    if (auto* existing = form->findChild<MessageWindow*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new MessageWindow(form);
}

WNDPROC GetWindowProc(HWND hWnd)
{
    auto* window = MessageWindow::FromHandle(hWnd);
    return window ? window->WindowProc() : WNDPROC();
}

bool SetWindowProc(HWND hWnd, WNDPROC proc)
{
    auto* window = MessageWindow::FromHandle(hWnd);
    if (window == nullptr)
        return false;
    window->SetWindowProc(std::move(proc));
    return true;
}

LRESULT CallWindowProc(const WNDPROC& proc, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hWnd, msg, wParam, lParam) : 0;
}

LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* window = MessageWindow::FromHandle(hWnd);
    return window ? window->Perform(msg, wParam, lParam) : 0;
}

bool PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* window = MessageWindow::FromHandle(hWnd);
    if (window == nullptr)
        return false;
    window->Post(msg, wParam, lParam);
    return true;
}

bool SetForegroundWindow(HWND hWnd)
{
    auto* window = MessageWindow::FromHandle(hWnd);
    if (window == nullptr)
        return false;
    window->BringToForeground();
    return true;
}
