// The integer conversion against a model written from its rules: leading
// blanks, then a sign and decimal digits within 32 bits, or "$" and one to
// eight hexadecimal digits as the 32-bit pattern, and nothing after. A text
// that does not convert gives the conversion error, quoting the text's
// beginning; a failed conversion leaves the value as it was.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/Models.h"
#include "platform/text/IntegerText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> expected = model::integer(text);

    int32_t value = 0x5EA7CAFE; // a sentinel that a failed conversion must keep
    const bool converted = TryStrToInt(text, value);
    CHECK(converted == expected.has_value());
    CHECK(value == (expected ? *expected : 0x5EA7CAFE));

    try {
        const int32_t got = StrToInt(text);
        CHECK(expected && got == *expected);
    } catch (const EConvertError& e) {
        CHECK(!expected);
        CHECK(std::string(e.what()) == "'" + model::excerpt(text) + "' is not a valid integer value");
    }
    return 0;
}
