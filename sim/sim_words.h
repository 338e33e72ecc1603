// The words of quorvan-switch-sim's options and commands: numbers, hex bytes, on and off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace simtool {

// A decimal number from lo to hi, the whole of s.
std::optional<long> ParseInt(std::string_view s, long lo, long hi);
// One or two hex digits, with or without 0x.
std::optional<std::uint8_t> ParseHexByte(std::string_view s);
std::optional<bool> ParseOnOff(std::string_view s);
// Two upper-case hex digits.
std::string Hex(std::uint8_t b);

}  // namespace simtool
