#pragma once
// Opening a page (a web address or a local file) with the desktop's default
// handler, normally the web browser. The window talks to this interface so
// tests can record what it opened.
#include <QUrl>

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Asks the desktop to open the page in a normally shown window; whether
    // it did is not reported.
    virtual void OpenUrl(const QUrl& page) = 0;
};

// The desktop's default handler, through Qt's desktop services.
class DesktopUrlOpener : public UrlOpener {
public:
    void OpenUrl(const QUrl& page) override;
};
