#pragma once
// Records the pages the program asked the desktop to open, in order.
#include <string>
#include <vector>

#include "platform/OpenUrl.h"

class RecordingUrlOpener : public UrlOpener {
public:
    std::vector<std::string> opened;
    void OpenUrl(const QUrl& page) override { opened.push_back(page.toString().toStdString()); }
};
