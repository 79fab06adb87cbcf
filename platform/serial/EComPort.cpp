/*
 * Builds the whole message before the base class is constructed, as runtime_error takes its text
 * only then: the step and error number first, then any advice on a new line.
 */
#include "platform/serial/EComPort.h"

namespace {
std::string compose(const std::string& step, int errorNumber, const std::string& advice)
{
    std::string text = EComPort::format(step, errorNumber);
    if (!advice.empty())
        text += "\n" + advice;
    return text;
}
} // namespace

EComPort::EComPort(const std::string& step, int errorNumber, const std::string& advice)
    : std::runtime_error(compose(step, errorNumber, advice)), errorNumber_(errorNumber)
{
}

std::string EComPort::format(const std::string& step, int errorNumber)
{
    return step + " (win error code: " + std::to_string(errorNumber) + ")";
}
