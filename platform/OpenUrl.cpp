/*
 * Hands the page to the desktop's handler for its URL.
 */
#include "platform/OpenUrl.h"

#include <QDesktopServices>

void DesktopUrlOpener::OpenUrl(const QUrl& page)
{
    QDesktopServices::openUrl(page);
}
