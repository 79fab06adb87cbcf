/*
 * Works out which URL to open for the help page from the built-in address and the program's own
 * path.
 */
#include "app/HelpPage.h"

#include <QDir>
#include <QFileInfo>

QString configuredHelpAddress()
{
    return QStringLiteral(NALVERO_HELP_URL);
}

QUrl helpPageUrl(const QString& address, const std::string& executablePath)
{
    const QUrl url(address);
    if (url.isValid() && !url.scheme().isEmpty())
        return url;
    const QString folder = QFileInfo(QString::fromStdString(executablePath)).absolutePath();
    // An absolute path ignores the folder; cleanPath turns /opt/a/../b.html into /opt/b.html.
    return QUrl::fromLocalFile(QDir::cleanPath(QDir(folder).absoluteFilePath(address)));
}
