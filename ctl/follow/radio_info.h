// The RadioInfo packets that logging programs (N1MM Logger+, DXLab, Log4OM, Logger32, UcxLog)
// send over UDP: bytes in, the radio's reading out, or why there is none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ctl {

// No datagram is larger; a packet above it is refused before it is parsed.
inline constexpr std::size_t kMaxPacketBytes = std::size_t{64} * 1024;

// A station's radios are few (SO2R and SO2V: 1 and 2; a multi-op a few more): a RadioNr or
// ActiveRadioNr outside 1 to this is a faulty packet.
inline constexpr int kMaxRadioNr = 32;
// Freq and TXFreq in tens of Hz, up to 300 GHz.
inline constexpr std::int64_t kMaxFreq = 30'000'000'000;
// Antenna: the number of the antenna chosen in the logger's own antenna table; its tables are
// short, so a number above this is a faulty packet.
inline constexpr int kMaxAntennaCode = 63;

struct RadioInfo {
    int radioNr = 0;        // the radio the packet is about
    int activeRadioNr = 0;  // the radio the station transmits with
    std::int64_t rxHz = 0;  // Freq
    // TXFreq; Freq when TXFreq is 0 or absent and the radio is not split.
    std::int64_t txHz = 0;
    bool transmitting = false;
    bool split = false;
    // Antenna, when the packet has it (an empty one counts as none).
    std::optional<int> antenna;
};

// Why a packet gave no reading. Other is a packet of another kind (contactinfo, spot ...), and
// NoFrequency a radio on 0 (a logger that does not know the frequency sends that): no fault of
// anyone's.
enum class PacketFault { None, Other, NoFrequency, TooLarge, NotXml, BadFields };

struct ParsedPacket {
    std::optional<RadioInfo> info;
    PacketFault fault = PacketFault::None;
    std::string why;  // for a fault other than Other: one line
    // Why the packet's Antenna is not taken (a value that is no number 0 to kMaxAntennaCode);
    // empty when it is taken or absent. A fault only where the logger chooses the antenna: the
    // band map's followers never read the field.
    std::string antennaWhy;
};

ParsedPacket ParseRadioInfo(std::string_view bytes);

}  // namespace ctl
