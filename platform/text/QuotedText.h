#pragma once
// Texts that come from a file and are quoted in a message box. A line may be
// of any length and hold any bytes; the box shows only its beginning.
#include <cstddef>
#include <string>
#include <string_view>

// Characters of a quoted text that a message shows.
inline constexpr size_t quotedTextCharacters = 64;

// `text` itself when it has at most `characters` characters, else its first
// `characters` characters followed by "…". Characters are UTF-8 sequences, so a
// cut never splits one; a byte that begins none counts as one character. A NUL
// byte shows as U+FFFD, so that the message does not end at it.
std::string quotedExcerpt(std::string_view text, size_t characters = quotedTextCharacters);

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);
