// The Unicode facade of the naming engine: normalisation, full case mapping, grapheme
// boundaries and the character properties the name rules use. Everything works on UTF-8
// byte strings; invalid sequences are read as U+FFFD. All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::unicode {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every invalid sequence replaced by U+FFFD (for display and classification only).
std::string lossy_utf8(std::string_view text);

// Normalisation form C (canonical composition).
std::string to_nfc(std::string_view text);

// The full Unicode default lower-case mapping (context-dependent final sigma included).
std::string to_lower(std::string_view text);

// `text` with ASCII letters lower-cased and every other byte as it is: for keys that are ASCII
// by definition (a log's column names, a USB id), or for a fold that must not join two names a
// card tells apart only beyond ASCII.
std::string ascii_lower(std::string_view text);

// The full Unicode default upper-case mapping.
std::string to_upper(std::string_view text);

// Byte offsets of the extended grapheme cluster boundaries of `text`, from 0 to text.size()
// inclusive (so an empty text gives {0}).
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// One decoded code point and the number of bytes it took (1 for an invalid byte, read as
// U+FFFD).
struct Decoded {
    char32_t cp;
    std::size_t len;
};
Decoded decode_one(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// `text` without Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

// Code-point comparison of two texts in normalisation form C, as -1, 0 or 1.
int compare_code_points(std::string_view a, std::string_view b);

}  // namespace qvx::unicode
