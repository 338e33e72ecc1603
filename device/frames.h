// Everything that travels between the utility and the switch: the 8-byte command frames, the
// one-byte status query and its answer's fields, the band map packed into the store frame, and the
// bands. Pure logic; band_map.h reads the map out of an answer, status.h what a status byte tells.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr std::uint8_t FRAME_START = 0xFA;
inline constexpr std::uint8_t STATUS_QUERY = 0xFB;
inline constexpr std::uint8_t CMD_PROBE = 0x78;           // 'x'
inline constexpr std::uint8_t CMD_SELECT_ANTENNA = 0x41;  // 'A'
inline constexpr std::uint8_t CMD_BAND_CONTROL = 0x43;    // 'C'
inline constexpr std::uint8_t CMD_STORE_BAND_MAP = 0x42;  // 'B'
inline constexpr std::uint8_t CMD_READ_BAND_MAP = 0x62;   // 'b'
inline constexpr std::uint8_t NO_REPLY = 0xFF;

inline constexpr int kFrameSize = 8;
inline constexpr int kBandCount = 10;
inline constexpr int kModeCount = 6;

// The bytes sent, overwritten by the answer after an exchange.
using CommandFrame = std::array<std::uint8_t, kFrameSize>;
using StatusByte = std::uint8_t;

// Per band (160M first, 10M last) the antenna radio index 0 to 3, or -1 for none.
using BandMap = std::array<int, kBandCount>;

CommandFrame BuildProbeFrame();
// antenna: 1 to 4 connects that antenna, 0 disconnects all.
CommandFrame BuildSelectAntennaFrame(int antenna);
CommandFrame BuildBandControlFrame();
// map entries -1 to 3; modeIndex -1 to 5.
CommandFrame BuildStoreBandMapFrame(const BandMap& map, int modeIndex);
CommandFrame BuildReadBandMapFrame();

// The bands, 160M first: the rows of the band map and band codes 1 to 10 of the status byte.
inline constexpr std::array<const char*, kBandCount> kBandNames = {
    "160M", "80M", "60M", "40M", "30M", "20M", "17M", "15M", "12M", "10M"};

// "160M" ... "10M" for band codes 1 to 10; an empty text for any other code.
const char* GetBandName(int bandCode);
// "160M" ... "10M" (any case) to 0 to 9, or -1.
int BandIndexFromName(std::string_view name);

// Status fields; read them only after comparing the whole byte with NO_REPLY. Outside device/
// the byte is read through DecodeStatus (status.h).
constexpr int StatusBandCode(StatusByte s) {
    return s & 0x0F;
}
constexpr int StatusModeCode(StatusByte s) {
    return (s >> 4) & 0x07;
}
constexpr bool StatusFlag(StatusByte s) {
    return (s & 0x80) != 0;
}
