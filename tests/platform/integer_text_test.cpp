/*
 * Checks how text becomes a 32-bit signed integer, and that everything outside the accepted forms
 * is refused. One table feeds both functions: TryStrToInt reports success and fills in a value,
 * while StrToInt returns the value or throws EConvertError. A last test checks the wording of that
 * error.
 */
#include "platform/text/IntegerText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// No row expects this value, so finding it after a failed call shows that the output was left
// alone.
constexpr int32_t kSentinel = 0x5A5A5A5A;

struct Case {
    std::string text;
    bool converts;
    int32_t value;
};

// Leading zeros are unlimited in decimal, but hexadecimal takes at most eight digits, counting
// zeros. Those digits fill the 32 bits directly, so $FFFFFFFF is -1, while decimal 2147483648 is
// out of range. The last row gives its length explicitly to keep the zero byte in the string.
const Case kCases[] = {
    // decimal
    {"0", true, 0},
    {"123", true, 123},
    {"+7", true, 7},
    {"-7", true, -7},
    {"-0", true, 0},
    {"007", true, 7},
    {"   42", true, 42},
    {"  -5", true, -5},
    {"2147483647", true, std::numeric_limits<int32_t>::max()},
    {"-2147483648", true, std::numeric_limits<int32_t>::min()},
    {"000000000002147483647", true, std::numeric_limits<int32_t>::max()},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"99999999999999999999999", false, 0},
    // hexadecimal: the 32-bit pattern
    {"$0", true, 0},
    {"$ff", true, 255},
    {"$FF", true, 255},
    {"$aBc", true, 0xABC},
    {"  $1A", true, 26},
    {"$7FFFFFFF", true, std::numeric_limits<int32_t>::max()},
    {"$80000000", true, std::numeric_limits<int32_t>::min()},
    {"$FFFFFFFF", true, -1},
    {"$00000001", true, 1},
    {"$000000001", false, 0}, // nine digits
    {"$", false, 0},
    {"$G", false, 0},
    {"-$1", false, 0},
    {"+$1", false, 0},
    {"$-1", false, 0},
    {"$ 1", false, 0},
    // nothing else
    {"", false, 0},
    {"   ", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {"12 ", false, 0},
    {"1.0", false, 0},
    {"1,000", false, 0},
    {"1e3", false, 0},
    {"0x10", false, 0},
    {"\t5", false, 0},
    {"- 5", false, 0},
    {"5-", false, 0},
    {"++5", false, 0},
    {std::string("1\0", 2), false, 0},
};

TEST(IntegerText, ConvertsExactlyTheAcceptedForms)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE("text '" + c.text + "'");
        int32_t value = kSentinel;
        EXPECT_EQ(TryStrToInt(c.text, value), c.converts);
        EXPECT_EQ(value, c.converts ? c.value : kSentinel); // untouched on failure
        if (c.converts) {
            EXPECT_EQ(StrToInt(c.text), c.value);
        } else {
            EXPECT_THROW(StrToInt(c.text), EConvertError);
        }
    }
}

TEST(IntegerText, ErrorNamesTheText)
{
    // The error is caught by hand because EXPECT_THROW checks only the type, not the message.
    try {
        StrToInt("12 ");
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        // The quotes make the trailing space visible, which is the reason this text was refused.
        EXPECT_STREQ(e.what(), "'12 ' is not a valid integer value");
    }
    try {
        StrToInt("");
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
}

} // namespace
