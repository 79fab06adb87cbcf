/*
 * Hands pages to Qt's desktop services and drops the returned result.
 */
#include "platform/desktop/OpenUrl.h"

#include <QDesktopServices>

void DesktopUrlOpener::OpenUrl(const QUrl& page)
{
    QDesktopServices::openUrl(page);
}
