#pragma once
// Where the help page lives. The address is set when the program is built
// (NALVERO_HELP_URL): a web address or file URL is taken as it is, a path
// without a scheme is a file, relative to the program's folder. By default it
// is the Polish page shipped beside the executable.
#include <QString>
#include <QUrl>

#include <string>

// The address the program was built with.
QString configuredHelpAddress();

// The page to open for an address, with the program at executablePath.
QUrl helpPageUrl(const QString& address, const std::string& executablePath);
