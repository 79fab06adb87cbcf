#pragma once
// A notification area that records every call and answers as told.
#include <QIcon>

#include <cstring>
#include <string>
#include <vector>

#include "platform/tray/NotifyIcon.h"

struct ShellCall {
    uint32_t action;
    NotifyIconData data;
    QIcon image; // what the icon handle named at the time of the call

    std::string tip() const { return std::string(data.szTip, ::strnlen(data.szTip, sizeof data.szTip)); }
};

class RecordingShell : public NotificationArea {
public:
    bool Shell_NotifyIcon(uint32_t action, const NotifyIconData& data) override
    {
        calls.push_back({action, data, IconFromHandle(data.hIcon)});
        return answer;
    }

    std::vector<ShellCall> calls;
    bool answer = true;
};
