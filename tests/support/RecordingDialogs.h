#pragma once
// Answers the message boxes and records them, in order.
#include <string>
#include <vector>

#include "platform/widgets/Dialogs.h"

class RecordingDialogs : public Dialogs {
public:
    std::vector<std::string> boxes; // "message: ..." or "error: ..."
    void ShowMessage(const std::string& text) override { boxes.push_back("message: " + text); }
    void ShowError(const std::string& message) override { boxes.push_back("error: " + errorBoxText(message)); }
};
