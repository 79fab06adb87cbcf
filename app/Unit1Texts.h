#pragma once
// Texts of the main window that more than one of its files needs.
#include <QString>

inline QString stopCaption()
{
    return QStringLiteral("&Stop");
}
inline QString startCaption()
{
    return QStringLiteral("&Start");
}
