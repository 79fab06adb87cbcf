#include "platform/text/IntegerText.h"

#include "platform/text/QuotedText.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appended in turn: GCC 12 at -O3 warns falsely (-Wrestrict) on the insert at
// the front that "'" + std::string would make.
std::string notAnIntegerMessage(const std::string& text)
{
    std::string message(1, '\'');
    message += quotedExcerpt(text);
    message += "' is not a valid integer value";
    return message;
}

} // namespace

EConvertError::EConvertError(const std::string& text) : std::runtime_error(notAnIntegerMessage(text)) {}

bool TryStrToInt(const std::string& text, int32_t& value)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    if (i == n)
        return false;

    if (text[i] == '$') {
        ++i;
        const size_t digits = n - i;
        if (digits < 1 || digits > 8)
            return false;
        uint32_t pattern = 0;
        for (; i < n; ++i) {
            const int d = hexDigit(text[i]);
            if (d < 0)
                return false;
            pattern = (pattern << 4) | static_cast<uint32_t>(d);
        }
        value = static_cast<int32_t>(pattern);
        return true;
    }

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n)
        return false;
    // Accumulate the magnitude in 64 bits; any run of leading zeros is fine,
    // so stop only once the magnitude is past what any 32-bit value needs.
    const uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
        if (magnitude > limit)
            return false;
    }
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

int32_t StrToInt(const std::string& text)
{
    int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError(text);
    return value;
}
