#pragma once
// Centring a top-level window on its screen.
class QWidget;

// Centres the window, frame included, in the free area of its screen. Call it
// once the window's size is final and before it is mapped, from its
// showEvent: the window manager frames it only once it is mapped, so it is
// centred once more, with its frame, when it first comes into view.
void centreOnScreen(QWidget* window);
