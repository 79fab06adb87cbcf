#pragma once
// Failures of the serial port. The message is the failing step's text followed
// by " (win error code: N)" with the system's error number; some failures add a
// line of advice for the user after it.
#include <stdexcept>
#include <string>

class EComPort : public std::runtime_error {
public:
    EComPort(const std::string& step, int errorNumber, const std::string& advice = {});

    int errorNumber() const noexcept { return errorNumber_; }

    static std::string format(const std::string& step, int errorNumber);

private:
    int errorNumber_;
};
