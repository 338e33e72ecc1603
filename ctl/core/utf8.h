// Text that came from outside (a names file, a device's name, a path) made safe to print: one
// strict reading of UTF-8, a JSON string that is valid whatever the bytes, and text for a
// terminal that cannot move the cursor, retitle the window or turn the line around.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ctl {

// One character at the front of `s`: its code point and its bytes.
struct Utf8Char {
    char32_t code;
    std::size_t size;
};

// The first character of `s`, read strictly: well-formed, in its shortest form, no surrogate
// (U+D800 to U+DFFF), at most U+10FFFF. None where `s` is empty or does not begin with one.
std::optional<Utf8Char> DecodeUtf8(std::string_view s);

// Whether all of `s` is UTF-8 text as DecodeUtf8 reads it.
bool IsStrictUtf8(std::string_view s);

// C0 and C1 controls, DEL, and the line and paragraph separators (U+2028, U+2029).
bool IsControl(char32_t c);
// The characters that turn the order text is shown in: embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069).
bool IsBidiControl(char32_t c);
// Characters that show as nothing: no-break and other spaces, zero-width characters, joiners,
// the byte order mark, variation selectors, fillers.
bool IsInvisible(char32_t c);

// A JSON string, quotes included: quote and backslash escaped, the controls and bidi controls
// as \uXXXX, and every byte that is no UTF-8 as U+FFFD. Valid JSON whatever `s` holds.
std::string JsonString(std::string_view s);

// `s` for a terminal: controls, bidi controls and bytes that are no UTF-8 as \xNN (each byte of
// the character), the rest as it is.
std::string TerminalText(std::string_view s);

}  // namespace ctl
