/*
 * Turns an answer's bytes into band maps, and a map back into a store frame. Bytes 2 to 6 hold two
 * bands each, high nibble first; byte 7 holds the mode. For a nibble outside 1 to 4,
 * UnpackBandMapReply gives the first antenna and MapFromAnswer gives none.
 */
#include "band_map.h"

namespace {

// A nibble of an answer: 1 to 4 is that antenna; 0 and anything the switch should never send
// fall back to antenna 1.
int UnpackNibble(unsigned n) {
    return (n >= 1 && n <= 4) ? static_cast<int>(n) - 1 : 0;
}

}  // namespace

void UnpackBandMapReply(const CommandFrame& answer, BandMap& map, int& modeIndex) {
    for (std::size_t k = 0; k < 5; ++k) {
        const unsigned b = answer[2 + k];
        // A byte of 0x31 gives entries 2 and 0, counted from zero.
        map[2 * k] = UnpackNibble(b >> 4);
        map[2 * k + 1] = UnpackNibble(b & 0x0Fu);
    }
    const unsigned m = answer[7];
    modeIndex = (m >= 1 && m <= 6) ? static_cast<int>(m) - 1 : 0;
}

SwitchMap MapFromAnswer(const CommandFrame& answer) {
    SwitchMap map;
    for (int k = 0; k < kBandCount / 2; ++k) {
        const int nibbles[2] = {answer[2 + k] >> 4, answer[2 + k] & 0x0F};
        for (int j = 0; j < 2; ++j) {
            map.antenna[2 * k + j] = nibbles[j] <= 4 ? nibbles[j] : 0;
        }
    }
    map.modeCode = answer[7];
    return map;
}

CommandFrame StoreFrame(const SwitchMap& map) {
    BandMap entries;
    for (int i = 0; i < kBandCount; ++i) {
        // Back to counting from zero: antenna 3 becomes 2, and none (0) becomes -1.
        entries[i] = map.antenna[i] - 1;
    }
    const int modeIndex = map.modeCode >= 1 && map.modeCode <= kModeCount ? map.modeCode - 1 : -1;
    return BuildStoreBandMapFrame(entries, modeIndex);
}
