/*
 * Builds the 8-byte command frames as plain values and converts between band codes, band names and
 * band map rows. Each builder starts from Frame, which zeroes all eight bytes before setting the
 * first two, so a builder writes only the bytes its command adds. Nothing here keeps state or
 * touches the port.
 */
#include "frames.h"

namespace {

CommandFrame Frame(std::uint8_t command) {
    CommandFrame f{};
    f[0] = FRAME_START;
    f[1] = command;
    return f;
}

}  // namespace

CommandFrame BuildProbeFrame() {
    return Frame(CMD_PROBE);
}

CommandFrame BuildSelectAntennaFrame(int antenna) {
    CommandFrame f = Frame(CMD_SELECT_ANTENNA);
    f[2] = static_cast<std::uint8_t>(antenna);
    return f;
}

CommandFrame BuildBandControlFrame() {
    CommandFrame f = Frame(CMD_BAND_CONTROL);
    f[7] = 6;  // the mode code of band control
    return f;
}

CommandFrame BuildStoreBandMapFrame(const BandMap& map, int modeIndex) {
    CommandFrame f = Frame(CMD_STORE_BAND_MAP);
    for (std::size_t k = 0; k < 5; ++k) {
        // Done in 8 bits on the entries' low bytes, so -1 packs as a zero nibble.
        const unsigned hi = static_cast<std::uint8_t>(map[2 * k]);
        const unsigned lo = static_cast<std::uint8_t>(map[2 * k + 1]);
        // Adding 0x11 raises both nibbles by one, and the cast drops the carry: entries 0 and 3
        // give 0x14, entries 2 and -1 give 32 + 255 + 17 = 304, kept as 0x30.
        f[2 + k] = static_cast<std::uint8_t>(16u * hi + lo + 0x11u);
    }
    f[7] = static_cast<std::uint8_t>(modeIndex + 1);
    return f;
}

CommandFrame BuildReadBandMapFrame() {
    return Frame(CMD_READ_BAND_MAP);
}

const char* GetBandName(int bandCode) {
    return (bandCode >= 1 && bandCode <= kBandCount) ? kBandNames[bandCode - 1] : "";
}

int BandIndexFromName(std::string_view name) {
    for (int i = 0; i < kBandCount; ++i) {
        const std::string_view band = kBandNames[i];
        if (band.size() != name.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t k = 0; k < band.size(); ++k) {
            const char c = name[k];
            same = same && (c == band[k] || (band[k] == 'M' && c == 'm'));
        }
        if (same) {
            return i;
        }
    }
    return -1;
}
