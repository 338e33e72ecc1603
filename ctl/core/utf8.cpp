/*
 * Decodes UTF-8 one character at a time and builds the checks and printable forms of text on that
 * one reading. DecodeUtf8 takes the lead byte's length and payload from LeadOf, then folds in the
 * continuation bytes. IsStrictUtf8, JsonString and TerminalText each walk a shrinking view,
 * dropping the decoded size from its front. The first stops at a bad byte, while the other two
 * replace it and go on. No state is kept between calls.
 */
#include "utf8.h"

#include <cstdio>

namespace ctl {
namespace {

// The bytes after a lead byte, and the smallest code point that needs that many; none for a
// byte that leads no character.
struct Lead {
    std::size_t more;
    char32_t bits;
    char32_t least;
};

// Continuation bytes (0x80 to 0xBF) and 0xF8 upwards give none. 0xC0, 0xC1 and 0xF5 to 0xF7 pass
// here and fall to DecodeUtf8's range check.
std::optional<Lead> LeadOf(unsigned char b) {
    if (b < 0x80) {
        return Lead{0, b, 0};
    }
    if ((b & 0xE0) == 0xC0) {
        return Lead{1, b & 0x1Fu, 0x80};
    }
    if ((b & 0xF0) == 0xE0) {
        return Lead{2, b & 0x0Fu, 0x800};
    }
    if ((b & 0xF8) == 0xF0) {
        return Lead{3, b & 0x07u, 0x10000};
    }
    return std::nullopt;
}

std::string Hex(const char* format, unsigned value) {
    char text[12];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The bytes as \xNN each.
std::string Bytes(std::string_view s) {
    std::string out;
    for (const char c : s) {
        // Without the cast, a signed char such as 0xE2 would widen to 0xFFFFFFE2 and print eight
        // digits.
        out += Hex("\\x%02X", static_cast<unsigned char>(c));
    }
    return out;
}

}  // namespace

std::optional<Utf8Char> DecodeUtf8(std::string_view s) {
    if (s.empty()) {
        return std::nullopt;
    }
    const std::optional<Lead> lead = LeadOf(static_cast<unsigned char>(s[0]));
    // Keeps s[k] below in range: a lead with more = 2 needs at least 3 bytes.
    if (!lead || s.size() <= lead->more) {
        return std::nullopt;
    }
    char32_t code = lead->bits;
    for (std::size_t k = 1; k <= lead->more; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Six payload bits each: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (b & 0x3Fu);
    }
    // C0 AF decodes to 0x2F, under its least of 0x80, so it is refused.
    if (code < lead->least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;  // an overlong form, a surrogate, or beyond Unicode
    }
    return Utf8Char{code, lead->more + 1};
}

bool IsStrictUtf8(std::string_view s) {
    while (!s.empty()) {
        const std::optional<Utf8Char> c = DecodeUtf8(s);
        if (!c) {
            return false;
        }
        s.remove_prefix(c->size);
    }
    return true;
}

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool IsBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsInvisible(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range kInvisible[] = {
        {0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x115F, 0x1160},
        {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F}, {0x202F, 0x202F}, {0x205F, 0x2064},
        {0x3000, 0x3000}, {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0},
    };
    for (const Range& r : kInvisible) {
        if (c >= r.first && c <= r.last) {
            return true;
        }
    }
    return false;
}

std::string JsonString(std::string_view s) {
    std::string out = "\"";
    while (!s.empty()) {
        const std::optional<Utf8Char> c = DecodeUtf8(s);
        if (!c) {
            out += "\\ufffd";
            s.remove_prefix(1);
            continue;
        }
        if (c->code == '"' || c->code == '\\') {
            out += '\\';
            out += s[0];
        } else if (IsControl(c->code) || IsBidiControl(c->code)) {
            // Four digits are enough, as both checks match only code points below 0x10000; a
            // higher one would need a surrogate pair.
            out += Hex("\\u%04x", static_cast<unsigned>(c->code));
        } else {
            out.append(s.substr(0, c->size));
        }
        s.remove_prefix(c->size);
    }
    return out + "\"";
}

std::string TerminalText(std::string_view s) {
    std::string out;
    while (!s.empty()) {
        const std::optional<Utf8Char> c = DecodeUtf8(s);
        const std::size_t size = c ? c->size : 1;
        if (!c || IsControl(c->code) || IsBidiControl(c->code)) {
            // Escapes the raw bytes, not the code point: U+202E comes out as \xE2\x80\xAE.
            out += Bytes(s.substr(0, size));
        } else {
            out.append(s.substr(0, size));
        }
        s.remove_prefix(size);
    }
    return out;
}

}  // namespace ctl
