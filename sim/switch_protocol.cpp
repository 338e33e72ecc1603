// The switch's side of the protocol: the status byte it reports and its answer to each frame
// (identify, select, store the band map, read it back, band control).
#include "switch_protocol.h"

#include <algorithm>

namespace {

using sim::SwitchState;
using sim::detail::kFrameLength;
using sim::detail::kFrameStart;

std::uint8_t StoredNibbles(std::uint8_t b) {
    std::uint8_t hi = static_cast<std::uint8_t>(b >> 4);
    std::uint8_t lo = static_cast<std::uint8_t>(b & 0x0F);
    if (hi > 4) {
        hi = 0;
    }
    if (lo > 4) {
        lo = 0;
    }
    return static_cast<std::uint8_t>((hi << 4) | lo);
}

// Band code 1 sits in the high nibble of the first map byte, band 2 in its low nibble, and so on.
std::uint8_t MapAntenna(const SwitchState& s, std::uint8_t band) {
    if (band < 1 || band > 10) {
        return 0;
    }
    const std::uint8_t pos = static_cast<std::uint8_t>(band - 1);
    const std::uint8_t b = s.packedMap[pos / 2];
    const std::uint8_t nibble =
        (pos % 2 == 0) ? static_cast<std::uint8_t>(b >> 4) : static_cast<std::uint8_t>(b & 0x0F);
    return nibble <= 4 ? nibble : 0;
}

}  // namespace

namespace sim::detail {

std::uint8_t ComputeStatus(const SwitchState& s) {
    const std::uint8_t band = static_cast<std::uint8_t>(s.bandCode & 0x0F);
    std::uint8_t high = 0;
    if (s.modeCode >= 1 && s.modeCode <= 5) {
        high = static_cast<std::uint8_t>(s.modeCode << 4);
    } else if (s.modeCode == 6) {
        high = static_cast<std::uint8_t>(0x80 | (MapAntenna(s, band) << 4));
    }
    return static_cast<std::uint8_t>(high | band);
}

std::vector<std::uint8_t> AnswerFrame(SwitchState& state, const std::vector<std::uint8_t>& f) {
    std::vector<std::uint8_t> a(kFrameLength, 0);
    a[0] = kFrameStart;
    a[1] = f[1];
    switch (f[1]) {
        case 'x':
            a[2] = 'Q';
            a[3] = 'V';
            a[4] = 0x01;
            break;
        case 'A':
            if (f[2] >= 1 && f[2] <= 4) {
                state.modeCode = f[2];
            } else if (f[2] == 0) {
                state.modeCode = 5;
            }
            a[2] = f[2];
            break;
        case 'C':
            state.modeCode = 6;
            a[7] = 6;
            break;
        case 'B':
            for (std::size_t i = 0; i < 5; ++i) {
                state.packedMap[i] = StoredNibbles(f[2 + i]);
            }
            if (f[7] >= 1 && f[7] <= 6) {
                state.modeCode = f[7];
            }
            std::copy(state.packedMap.begin(), state.packedMap.end(), a.begin() + 2);
            a[7] = state.modeCode;
            break;
        case 'b':
            std::copy(state.packedMap.begin(), state.packedMap.end(), a.begin() + 2);
            a[7] = state.modeCode;
            break;
        default:
            break;
    }
    return a;
}

}  // namespace sim::detail
