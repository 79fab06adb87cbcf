#pragma once
// Message boxes. The window talks to this interface so tests can answer the
// boxes; the Qt implementation shows real modal boxes.
#include <string>

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The program's own message: modal, no icon, one OK button, centred.
    virtual void ShowMessage(const std::string& text) = 0;
    // An error: modal, error icon, the error's message.
    virtual void ShowError(const std::string& message) = 0;
};

// The text an error box shows: the message, with a "." added when its last
// character sorts after ".".
std::string errorBoxText(const std::string& message);
