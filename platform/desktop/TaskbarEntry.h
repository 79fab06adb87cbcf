#pragma once
// The window's taskbar entry on X11. Some window managers (xfwm4) keep a
// utility window out of the taskbar; the driver's window is the program's
// one window, so it asks for its entry once it is mapped.
class QWidget;

// Asks the window manager to show the mapped top-level window in the taskbar
// (_NET_WM_STATE, remove _NET_WM_STATE_SKIP_TASKBAR). Does nothing off X11.
void askForTaskbarEntry(QWidget* window);
