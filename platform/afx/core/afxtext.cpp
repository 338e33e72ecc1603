// UTF-8, word wrap and the help text as plain lines, for the skins that draw no HTML.
#include "afxtext.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace afx {

// ---- UTF-8 --------------------------------------------------------------------------------------

std::u32string ToU32(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int extra = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07u;
        } else {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        if (i + static_cast<std::size_t>(extra) >= utf8.size() && extra > 0) {
            out += U'\uFFFD';  // cut short
            break;
        }
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            // Each continuation byte adds six low bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            out += U'\uFFFD';
            // Only the lead is skipped, so the byte that broke the sequence is decoded on its own:
            // C3 41 gives U+FFFD and then 'A'.
            ++i;
            continue;
        }
        out += code;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Picks the length by the size of the code and puts the top bits in the lead byte, six in each
// byte after it: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
std::string ToUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- Word wrap ----------------------------------------------------------------------------------

std::vector<std::u32string> WrapText(std::u32string_view text, int width) {
    // With a limit of 0 the cutting loop below would never shorten a word and never end; a zero or
    // negative width therefore counts as 1.
    width = std::max(width, 1);
    const auto limit = static_cast<std::size_t>(width);
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    // The test is <= so that an empty text, and the end after a final '\n', still give one empty
    // line.
    while (start <= text.size()) {
        std::size_t end = text.find(U'\n', start);
        if (end == std::u32string_view::npos) {
            end = text.size();
        }
        const std::u32string_view paragraph = text.substr(start, end - start);
        std::u32string line;
        bool any = false;
        std::size_t pos = 0;
        while (pos < paragraph.size()) {
            if (paragraph[pos] == U' ') {
                ++pos;
                continue;
            }
            std::size_t stop = paragraph.find(U' ', pos);
            if (stop == std::u32string_view::npos) {
                stop = paragraph.size();
            }
            std::u32string_view word = paragraph.substr(pos, stop - pos);
            pos = stop;
            // The 1 is the space between: at width 10, "hello world" needs 5 + 1 + 5 = 11 and is
            // split.
            if (!line.empty() && line.size() + 1 + word.size() <= limit) {
                line += U' ';
                line += word;
                continue;
            }
            if (!line.empty()) {
                lines.push_back(std::move(line));
                line.clear();
            }
            // Full pieces go out at once; the rest, at least one code point, opens the next line
            // and can take more words: at width 5, "abcdefgh" gives "abcde" and leaves "fgh".
            while (word.size() > limit) {
                lines.emplace_back(word.substr(0, limit));
                word.remove_prefix(limit);
            }
            line = word;
            any = true;
        }
        if (!line.empty() || !any) {
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

// ---- The help text ------------------------------------------------------------------------------

namespace {

int CellWidth(std::u32string_view text) {
    return static_cast<int>(text.size());
}

std::string DecodeEntity(std::string_view name) {
    if (name == "amp") {
        return "&";
    }
    if (name == "lt") {
        return "<";
    }
    if (name == "gt") {
        return ">";
    }
    if (name == "quot") {
        return "\"";
    }
    if (name == "apos") {
        return "'";
    }
    // Becomes a plain blank, so it merges with its neighbours and a line may break there.
    if (name == "nbsp") {
        return " ";
    }
    if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string digits(name.substr(hex ? 2 : 1));
        char* end = nullptr;
        const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        // All the digits must parse, so "#12a" is turned down, as are zero and codes past
        // U+10FFFF, the last code point. "#233" and "#xE9" both give the bytes C3 A9.
        if (!digits.empty() && end != nullptr && *end == '\0' && code > 0 && code <= 0x10FFFF) {
            return ToUtf8(std::u32string(1, static_cast<char32_t>(code)));
        }
    }
    return {};
}

// Turns the text and tags that HelpLines feeds it, in document order, into lines. Text gathers in
// the open paragraph or the newest table cell; block tags write the paragraph out, while a table
// is held until its closing tag because its columns need the widths of all rows. Finish must come
// last.
class HelpText {
  public:
    explicit HelpText(const HelpTextStyle& style)
        : width_(style.width),
          bullet_(style.bullet),
          indent_(style.bullet.size(), ' '),
          tabbed_(style.tabbedCells) {}

    // A blank is only remembered, and written before the next character if the target already has
    // text. Runs shrink to one space, blanks at either end vanish, and a blank parted from its
    // word by an inline tag still counts.
    void Text(std::string_view text) {
        for (const char ch : text) {
            if (std::isspace(static_cast<unsigned char>(ch)) != 0) {
                space_ = true;
                continue;
            }
            std::string& target = Target();
            if (space_ && !target.empty()) {
                target += ' ';
            }
            space_ = false;
            target += ch;
        }
    }

    void Tag(std::string_view name, bool closing) {
        // Opening and closing tags act alike, since Break adds no second blank line: the end of
        // one paragraph and the start of the next leave one.
        if (name == "p" || name == "div" || name == "ul" || name == "ol" ||
            (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
            Break();
        } else if (name == "br") {
            Flush();
        } else if (name == "li") {
            // Flushed before the flag changes, so that an item still gets its bullet at its
            // closing tag, while text before a first item gets none.
            Flush();
            inItem_ = !closing;
        } else if (name == "table") {
            Break();
            if (closing) {
                EmitTable();
                Break();
            }
            inTable_ = !closing;
            table_.clear();
        } else if (name == "tr" && inTable_ && !closing) {
            table_.emplace_back();
        } else if ((name == "td" || name == "th") && inTable_ && !closing) {
            // A cell with no row before it opens one, since back() on an empty table is undefined.
            if (table_.empty()) {
                table_.emplace_back();
            }
            table_.back().emplace_back();
            space_ = false;
        }
    }

    // Moves the lines out, so it can be called only once.
    std::vector<std::string> Finish() {
        Flush();
        while (!out_.empty() && out_.back().empty()) {
            out_.pop_back();
        }
        return std::move(out_);
    }

  private:
    // Text between a row's start and its first cell goes to the paragraph, not to the row before.
    // The reference holds only until the next tag, which may grow the table.
    std::string& Target() {
        if (inTable_ && !table_.empty() && !table_.back().empty()) {
            return table_.back().back();
        }
        return paragraph_;
    }

    void Flush() {
        space_ = false;
        if (paragraph_.empty()) {
            return;
        }
        const std::string prefix = inItem_ ? bullet_ : "";
        if (width_ <= 0) {
            out_.push_back(prefix + paragraph_);
            paragraph_.clear();
            return;
        }
        // The bullet's bytes are counted as cells, here and in indent_. At width 20 with "- ", the
        // text wraps at 18 and further lines start with two blanks; WrapText raises a room below 1
        // to 1.
        const int room = width_ - static_cast<int>(prefix.size());
        const auto lines = WrapText(ToU32(paragraph_), room);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            out_.push_back((k == 0 ? prefix : (inItem_ ? indent_ : "")) + ToUtf8(lines[k]));
        }
        paragraph_.clear();
    }

    void Break() {
        Flush();
        // An empty string in out_ is a blank line; none is added at the very top or after another.
        if (!out_.empty() && !out_.back().empty()) {
            out_.emplace_back();
        }
    }

    void EmitTable() {
        if (tabbed_) {
            for (const auto& row : table_) {
                std::string line;
                for (std::size_t c = 0; c < row.size(); ++c) {
                    line += (c == 0 ? "" : "\t") + row[c];
                }
                out_.push_back(std::move(line));
            }
            return;
        }
        std::vector<int> widths;
        for (const auto& row : table_) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (widths.size() <= c) {
                    widths.push_back(0);
                }
                widths[c] = std::max(widths[c], CellWidth(ToU32(row[c])));
            }
        }
        for (const auto& row : table_) {
            EmitRow(row, widths);
        }
    }

    // A row too wide wraps its last cell within its column, the further lines under it; only
    // when that column would be too narrow, the whole row.
    void EmitRow(const std::vector<std::string>& row, const std::vector<int>& widths) {
        std::u32string lead;
        // Written as c + 1 < size because size - 1 would wrap round for a row without cells.
        for (std::size_t c = 0; c + 1 < row.size(); ++c) {
            const std::u32string cell = ToU32(row[c]);
            lead += cell;
            // At least 2, as widths holds the column's longest cell: in a column of 6, "Tab" gets
            // 6 - 3 + 2 = 5 blanks, so the next cell starts 8 further on.
            const int pad = widths[c] - CellWidth(cell) + 2;
            lead.append(static_cast<std::size_t>(pad), U' ');
        }
        const std::u32string last = row.empty() ? std::u32string() : ToU32(row.back());
        const std::u32string line = lead + last;
        // At width 40 with a lead of 8 the last cell wraps at 32. At width 18 only 10 would be
        // left, under kNarrowestColumn, so the whole row wraps and WrapText shrinks the padding to
        // single spaces.
        const int room = width_ - CellWidth(lead);
        if (width_ <= 0 || CellWidth(line) <= width_) {
            out_.push_back(ToUtf8(line));
        } else if (room >= kNarrowestColumn) {
            const std::u32string indent(lead.size(), U' ');
            const auto parts = WrapText(last, room);
            for (std::size_t k = 0; k < parts.size(); ++k) {
                out_.push_back(ToUtf8((k == 0 ? lead : indent) + parts[k]));
            }
        } else {
            for (const auto& part : WrapText(line, width_)) {
                out_.push_back(ToUtf8(part));
            }
        }
    }

    static constexpr int kNarrowestColumn = 12;

    int width_;
    std::string bullet_;
    std::string indent_;
    bool tabbed_;
    std::vector<std::string> out_;
    std::string paragraph_;
    bool inItem_ = false;
    bool space_ = false;
    bool inTable_ = false;
    std::vector<std::vector<std::string>> table_;
};

}  // namespace

std::vector<std::string> HelpLines(std::string_view html, const HelpTextStyle& style) {
    HelpText help(style);
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] == '<') {
            const std::size_t close = html.find('>', i);
            if (close == std::string_view::npos) {
                break;
            }
            std::string_view tag = html.substr(i + 1, close - i - 1);
            const bool closing = !tag.empty() && tag[0] == '/';
            if (closing) {
                tag.remove_prefix(1);
            }
            std::string name;
            // The name ends at the first character that is no letter or digit, so attributes and
            // the slash of a self-closed br fall away. An empty name, as from a comment, is
            // ignored by Tag.
            for (const char ch : tag) {
                if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
                    break;
                }
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            help.Tag(name, closing);
            i = close + 1;
            continue;
        }
        const std::size_t next = std::min(html.find('<', i), html.size());
        std::string_view text = html.substr(i, next - i);
        std::string decoded;
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (text[k] == '&') {
                const std::size_t semi = text.find(';', k);
                // An '&' with no ';' within 10 bytes, or with an unknown name before it, is kept
                // as typed.
                if (semi != std::string_view::npos && semi - k <= 10) {
                    const std::string value = DecodeEntity(text.substr(k + 1, semi - k - 1));
                    if (!value.empty()) {
                        decoded += value;
                        // Goes on after the ';', so that decoded text is not decoded again:
                        // "&amp;lt;" gives "&lt;".
                        k = semi;
                        continue;
                    }
                }
            }
            decoded += text[k];
        }
        help.Text(decoded);
        i = next;
    }
    return help.Finish();
}

std::string WithKeys(std::string_view html, std::span<const KeyHelp> keys) {
    // A key may itself be "<" or "&"; escaped, it passes HelpLines as text, not as a tag, and
    // comes back unchanged.
    const auto escaped = [](std::string_view text) {
        std::string out;
        for (const char ch : text) {
            out += ch == '&'   ? "&amp;"
                   : ch == '<' ? "&lt;"
                   : ch == '>' ? "&gt;"
                               : std::string(1, ch);
        }
        return out;
    };
    std::string out(html);
    out +=
        "<p><b>Keys.</b></p><table border='1' cellpadding='3' cellspacing='0'>"
        "<tr><th>Key</th><th>Does</th></tr>";
    for (const KeyHelp& key : keys) {
        out += "<tr><td>" + escaped(key.keys) + "</td><td>" + escaped(key.does) + "</td></tr>";
    }
    out += "</table>";
    return out;
}

}  // namespace afx
