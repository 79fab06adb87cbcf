/*
 * Punctuates error texts for display.
 */
#include "platform/widgets/Dialogs.h"

std::string errorBoxText(const std::string& message)
{
    // Compared unsigned, so a last byte of 0x80 or more counts as after ".".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}
