/*
 * Converts between port numbers and COM names: canonicalPortNumber accepts one exact spelling and
 * tells a wrong form from a wrong number, while normalisePortName is lenient and falls back to
 * COM1.
 */
#include "platform/serial/PortName.h"

#include "platform/text/IntegerText.h"

#include <algorithm>
#include <cstdint>

std::string comPortName(int n)
{
    return "COM" + std::to_string(n);
}

int canonicalPortNumber(const std::string& name)
{
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0)
        return 0;
    const std::string digits = name.substr(3);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    if (digits.size() > 1 && digits[0] == '0')
        return 0;
    // Three digits or more are out of range anyway, and stopping here keeps stoi from overflowing.
    if (digits.size() > 2)
        return -1;
    const int n = std::stoi(digits);
    return n >= 1 && n <= kMaxPortNumber ? n : -1;
}

std::string normalisePortName(const std::string& name)
{
    std::string rest = name;
    if (rest.size() >= 3 && (rest[0] == 'C' || rest[0] == 'c') && (rest[1] == 'O' || rest[1] == 'o')
        && (rest[2] == 'M' || rest[2] == 'm'))
        rest.erase(0, 3);
    int32_t n = 0;
    // "com7" gives COM7; "COM17" is out of range and gives COM1.
    if (TryStrToInt(rest, n) && n >= 1 && n <= kMaxPortNumber)
        return comPortName(n);
    return comPortName(1);
}
