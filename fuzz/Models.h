#pragma once
// Models shared by the fuzz targets, written from the rules of the settings
// file and the integer conversion, not from the code they check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// A model difference or a broken invariant: say where, then abort, which the
// fuzzer reports with the input.
[[noreturn]] inline void difference(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: model difference: %s\n", file, line, what);
    std::abort();
}
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            difference(#condition, __FILE__, __LINE__);                                                                \
    } while (0)

namespace model {

inline bool decimal(char c)
{
    return c >= '0' && c <= '9';
}

inline int hexValue(char c)
{
    const std::string digits = "0123456789abcdef";
    const size_t lower = digits.find(c);
    if (lower != std::string::npos)
        return static_cast<int>(lower);
    const size_t upper = std::string("0123456789ABCDEF").find(c);
    return upper != std::string::npos ? static_cast<int>(upper) : -1;
}

inline std::optional<int32_t> integer(const std::string& text)
{
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::nullopt;
    std::string rest = text.substr(start);
    if (rest[0] == '$') {
        const std::string hex = rest.substr(1);
        if (hex.empty() || hex.size() > 8)
            return std::nullopt;
        uint64_t v = 0;
        for (char c : hex) {
            if (hexValue(c) < 0)
                return std::nullopt;
            v = v * 16 + static_cast<uint64_t>(hexValue(c));
        }
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest = rest.substr(1);
    }
    if (rest.empty())
        return std::nullopt;
    for (char c : rest)
        if (!decimal(c))
            return std::nullopt;
    // The magnitude, without its leading zeros, compared as text.
    const size_t first = rest.find_first_not_of('0');
    const std::string magnitude = first == std::string::npos ? "0" : rest.substr(first);
    const std::string limit = negative ? "2147483648" : "2147483647";
    if (magnitude.size() > limit.size() || (magnitude.size() == limit.size() && magnitude > limit))
        return std::nullopt;
    const long long v = std::stoll(magnitude);
    return static_cast<int32_t>(negative ? -v : v);
}

// The text a message quotes: at most 64 characters, then "…". A character is
// a lead byte with the continuation bytes (10xxxxxx) that it announces and that
// follow; any other byte stands alone. A NUL shows as U+FFFD.
inline std::string excerpt(const std::string& text)
{
    std::string out;
    size_t i = 0;
    for (int shown = 0; i < text.size(); ++shown) {
        if (shown == 64)
            return out + "\xE2\x80\xA6";
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int announced = 0;
        if (lead >= 0xC0 && lead <= 0xDF)
            announced = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            announced = 2;
        else if (lead >= 0xF0 && lead <= 0xF7)
            announced = 3;
        out += lead == 0 ? std::string("\xEF\xBF\xBD") : std::string(1, text[i]);
        ++i;
        while (announced-- > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) >> 6) == 2)
            out += text[i++];
    }
    return out;
}

} // namespace model
