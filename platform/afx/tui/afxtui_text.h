// The terminal skin's text: UTF-8 to code points and back, word wrap, and the help text's HTML as
// plain lines. A code point takes one cell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace afx::tui {

// Bytes that make no sequence, and a sequence cut short, become U+FFFD.
std::u32string ToU32(std::string_view utf8);
std::string ToUtf8(std::u32string_view text);

// The cells a text takes.
inline int CellWidth(std::u32string_view text) {
    return static_cast<int>(text.size());
}

// Words wrapped to lines of at most `width` code points; '\n' breaks a line. Longer words are
// cut.
std::vector<std::u32string> WrapText(std::u32string_view text, int width);

// The help window's HTML as plain text lines of at most `width`: paragraphs and headings apart,
// "<li>" as "- ", table rows with their cells in aligned columns, entities decoded.
std::vector<std::string> HelpLines(std::string_view html, int width);

}  // namespace afx::tui
