// Texts quoted from a file in a message: cut to their beginning with "…",
// never inside a character, and whole when short.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/IntegerText.h"
#include "platform/text/QuotedText.h"

namespace {

TEST(QuotedExcerpt, ShortTextsStayAndLongOnesAreCutWithAnEllipsis)
{
    const std::string polish = "zażółć gęślą jaźń "; // 18 characters, 27 bytes
    struct Case {
        std::string text;
        size_t characters;
        std::string shown;
    };
    const Case cases[] = {
        {"", 5, ""},
        {"abcde", 5, "abcde"},
        {"abcdef", 5, "abcde…"},
        {polish, 18, polish},
        {polish, 4, "zażó…"}, // two-byte characters stay whole
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2, "\xE2\x82\xAC\xE2\x82\xAC…"},
        {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80…"},
        // bytes that begin no character count one each
        {"\x80\x80\x80\x80", 2, "\x80\x80…"},
        {"a\x80\x80\x80", 2, "a\x80…"},
        {"\xC3", 1, "\xC3"},   // a sequence cut short by the end
        {"\xC3z", 1, "\xC3…"}, // or by a byte that continues nothing
        {"\xFF\xFE", 1, "\xFF…"},
        // found by the fuzzer: a NUL ended the message where the box shows it
        {std::string("a\0b", 3), 5,
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(quotedExcerpt(c.text, c.characters), c.shown);
    }
    EXPECT_EQ(quotedExcerpt(std::string(64, '7')), std::string(64, '7'));
    EXPECT_EQ(quotedExcerpt(std::string(65, '7')), std::string(64, '7') + "…");
}

TEST(QuotedExcerpt, ConversionErrorOfAHugeLineQuotesItsBeginning)
{
    const std::string line(1 << 20, '9'); // a 1 MB numeric line
    try {
        StrToInt(line);
        FAIL() << "converted";
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(64, '9') + "…' is not a valid integer value");
    }
    try {
        StrToInt(std::string("1\0 2", 4));
        FAIL() << "converted";
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'1\xEF\xBF\xBD 2' is not a valid integer value");
    }
}

TEST(Utf8, WellFormedOnly)
{
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"/home/ala/programy/nalvero.bin", true},
        {"/home/żółw/€/\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xF4\x90\x80\x80", false}, // above it
        {"\xC3", false},             // cut short
        {"\xC3(", false},
        {"\x80", false},     // continues nothing
        {"\xC0\xAF", false}, // overlong '/'
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false}, // a surrogate
        {"/opt/\xFF/nalvero.bin", false},
        {"/opt/caf\xE9/nalvero.bin", false}, // Latin-1
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

} // namespace
