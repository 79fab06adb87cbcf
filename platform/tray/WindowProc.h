#pragma once
// A window in the sense the tray callbacks need: a handle, a message queue on
// the Qt event loop and a procedure that can be read and replaced, so that a
// component can put its own routine in front of the window's and hand the
// messages it does not want to the one it replaced.
#include <QObject>

#include <cstdint>
#include <functional>

class QWidget;

// Our own handle: a small number that names a live MessageWindow; 0 is none.
using HWND = uint32_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

inline constexpr UINT WM_USER = 0x400;

// The mouse messages the notification area reports in a callback's lParam.
inline constexpr LPARAM WM_MOUSEMOVE = 0x200;
inline constexpr LPARAM WM_LBUTTONDOWN = 0x201;
inline constexpr LPARAM WM_LBUTTONUP = 0x202;
inline constexpr LPARAM WM_LBUTTONDBLCLK = 0x203;
inline constexpr LPARAM WM_RBUTTONDOWN = 0x204;
inline constexpr LPARAM WM_RBUTTONUP = 0x205;
inline constexpr LPARAM WM_RBUTTONDBLCLK = 0x206;
inline constexpr LPARAM WM_MBUTTONDOWN = 0x207;
inline constexpr LPARAM WM_MBUTTONUP = 0x208;
inline constexpr LPARAM WM_MBUTTONDBLCLK = 0x209;

// A form owns one as a child object (ForForm finds it or makes it); the tray
// icon component puts its hook in front of its procedure.
class MessageWindow : public QObject {
    Q_OBJECT

public:
    // ownProc is the window's own procedure; without one every message is
    // answered with 0.
    explicit MessageWindow(QObject* parent = nullptr, WNDPROC ownProc = {});
    ~MessageWindow() override;
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND Handle() const { return handle_; }

    // The current procedure (GetWindowLongA with GWL_WNDPROC).
    WNDPROC WindowProc() const { return proc_; }
    // Installs a procedure and returns the one it replaced (SetWindowLongA).
    WNDPROC SetWindowProc(WNDPROC proc);

    // Runs a message through the current procedure now and returns its result.
    LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);
    // Queues a message on the event loop; it runs through whichever
    // procedure is current when it is delivered.
    void Post(UINT msg, WPARAM wParam, LPARAM lParam);

    // Brings the window that owns this one to the foreground, when it shows.
    virtual void BringToForeground();

    // The live window with that handle, or null.
    static MessageWindow* FromHandle(HWND handle);
    // The form's message window, created when it has none yet.
    static MessageWindow* ForForm(QWidget* form);

protected:
    bool event(QEvent* e) override;

private:
    HWND handle_;
    WNDPROC proc_;
};

// The calls by handle, as the tray code uses them. A handle that names no
// live window makes them do nothing and answer false or 0.
WNDPROC GetWindowProc(HWND hWnd);
bool SetWindowProc(HWND hWnd, WNDPROC proc);
LRESULT CallWindowProc(const WNDPROC& proc, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool SetForegroundWindow(HWND hWnd);
