/*
 * Cuts arbitrary bytes down for display and checks whether bytes are well-formed UTF-8. Both
 * functions walk the text by lead byte and share the continuation test, but quoting carries
 * malformed bytes through while validation stops at the first one.
 */
#include "platform/text/QuotedText.h"

namespace {
bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}
} // namespace

std::string quotedExcerpt(std::string_view text, size_t characters)
{
    std::string shown;
    size_t i = 0;
    for (size_t count = 0; i < text.size(); ++count) {
        // Tested only while bytes remain, so a text of exactly `characters` characters ends the
        // loop and gets no ellipsis.
        if (count == characters)
            return shown + "\u2026";
        // One character: a lead byte and the continuation bytes it announces.
        const unsigned char c = static_cast<unsigned char>(text[i++]);
        // A NUL would end the message where it is shown.
        shown += c == 0 ? std::string_view("\uFFFD") : text.substr(i - 1, 1);
        // 0xE2 announces two more bytes; if 'A' follows instead, the copy stops there and 'A'
        // counts as the next character.
        const size_t more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        for (size_t k = 0; k < more && i < text.size() && isContinuation(static_cast<unsigned char>(text[i])); ++k)
            shown += text[i++];
    }
    return shown;
}

bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // i is below the size here, so the subtraction cannot wrap, and the reads at i + k stay
        // inside the text.
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char n = static_cast<unsigned char>(text[i + k]);
            if (!isContinuation(n))
                return false;
            code = code << 6 | (n & 0x3F);
        }
        // `least` catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}
