// Parsing and spelling the words of quorvan-switch-sim's options and commands.
#include "sim_words.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace simtool {

// Turns words into values, refusing a word unless the whole of it parses, and spells bytes as hex.
// std::from_chars skips no spaces and takes no plus sign, so +5 and 5x both give nullopt.
std::optional<long> ParseInt(std::string_view s, long lo, long hi) {
    long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) {
        return std::nullopt;
    }
    return v;
}

std::optional<std::uint8_t> ParseHexByte(std::string_view s) {
    // Only a word longer than the prefix itself loses it: 0x7 becomes 7, while 0x alone fails
    // below at its x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
    }
    unsigned v = 0;
    if (s.empty() || s.size() > 2) {
        return std::nullopt;
    }
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || p != s.data() + s.size()) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(v);
}

std::optional<bool> ParseOnOff(std::string_view s) {
    if (s == "on") {
        return true;
    }
    if (s == "off") {
        return false;
    }
    return std::nullopt;
}

std::string Hex(std::uint8_t b) {
    // Two digits and the terminating null.
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

}  // namespace simtool
