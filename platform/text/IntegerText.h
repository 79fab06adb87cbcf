#pragma once
// Text to 32-bit integer, the one conversion every number in the program goes
// through: settings lines, number fields, port names.
//
// Accepted: leading spaces, then either an optional sign and decimal digits
// within the 32-bit range, or "$" and one to eight hexadecimal digits taken as
// the 32-bit pattern ("$FFFFFFFF" is -1). Nothing may follow.
#include <cstdint>
#include <stdexcept>
#include <string>

class EConvertError : public std::runtime_error {
public:
    // The message is "'<text>' is not a valid integer value", a long text cut
    // to its beginning and "…" (quotedExcerpt).
    explicit EConvertError(const std::string& text);
};

// Throws EConvertError when the text does not convert.
int32_t StrToInt(const std::string& text);

// True and the value when the text converts; false, value untouched, otherwise.
bool TryStrToInt(const std::string& text, int32_t& value);
