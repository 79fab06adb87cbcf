#pragma once
// The program's pictures, drawn at build time from their SVG sources
// (tools/pictures) and built into the program as their pixels: the icon in the
// sides a window frame, a panel or a tray asks for, and the logo.
#include <QIcon>
#include <QPixmap>
#include <QString>

// The picture of that name (such as "nalvero-logo"); a null pixmap when the
// program holds none, or holds it damaged.
QPixmap programPicture(const QString& name);

// The program's icon, each side drawn the first time it is asked for.
QIcon programIcon();
