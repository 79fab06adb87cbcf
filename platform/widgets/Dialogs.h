#pragma once
// Message boxes. The window talks to this interface so tests can answer the
// boxes; the Qt implementation shows real modal boxes.
#include <string>

// ShowMessage is the Windows control library's call of that name; the other
// members share its casing, as one interface.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The program's own message: modal, no icon, one OK button, centred.
    virtual void ShowMessage(const std::string& text) = 0;
    // An error: modal, error icon, the error's message.
    virtual void ShowError(const std::string& message) = 0;
    // The program is ending: the boxes open now go as if answered, and no box
    // opens from then on, so no way out waits on a box.
    virtual void EndBoxes() {}
};

// The text an error box shows: the message, with a "." added when its last
// character sorts after ".".
std::string errorBoxText(const std::string& message);
