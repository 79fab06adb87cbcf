#pragma once
// Records the pages the program asked the desktop to open, in order.
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop/OpenUrl.h"

class RecordingUrlOpener : public UrlOpener {
public:
    std::vector<std::string> opened;
    // What happens while the page opens (a browser that takes its time).
    std::function<void()> whileOpening;
    void OpenUrl(const QUrl& page) override
    {
        opened.push_back(page.toString().toStdString());
        if (whileOpening)
            whileOpening();
    }
};
