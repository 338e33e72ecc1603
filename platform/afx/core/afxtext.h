// Plain text for the skins that draw no HTML: UTF-8 to code points and back, word wrap, and the
// help text's few HTML forms as lines. The terminal and the Win32 skins differ only in the style.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace afx {

// Bytes that make no sequence, and a sequence cut short, become U+FFFD.
std::u32string ToU32(std::string_view utf8);
std::string ToUtf8(std::u32string_view text);

// Words wrapped to lines of at most `width` code points; '\n' breaks a line. Longer words are
// cut.
std::vector<std::u32string> WrapText(std::u32string_view text, int width);

struct HelpTextStyle {
    int width = 0;                   // lines of at most this many code points; 0: not wrapped
    std::string_view bullet = "- ";  // before a list item; its further lines indented as much
    bool tabbedCells = false;        // a table's cells apart by a tab, not in aligned columns
};

// The help window's HTML as plain text lines: paragraphs and headings apart by a blank line,
// list items and table rows a line each, runs of blanks as one space, entities decoded.
std::vector<std::string> HelpLines(std::string_view html, const HelpTextStyle& style);

// A key of a skin and what it does there, for the help.
struct KeyHelp {
    std::string_view keys;
    std::string_view does;
};

// The help HTML with a "Keys" section after it: each skin has its own keys and adds them.
std::string WithKeys(std::string_view html, std::span<const KeyHelp> keys);

}  // namespace afx
