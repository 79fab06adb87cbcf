#pragma once
// A window of fixed size, as the window manager is told of it on X11.
class QWidget;

// Its Motif hints offer no resizing. Window managers that keep their frame
// buttons whatever the hints say (Openbox) then drop maximising, which needs
// resizing; the others already leave it out. Call once the native window
// exists and before it is mapped (from the show event); nothing happens
// outside X11 or for a window that carries no Motif hints.
void offerNoResizing(QWidget* window);
