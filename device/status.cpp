/*
 * Turns one status byte into the fields a display needs, leaving an optional empty where the byte
 * says nothing about it.
 */
#include "status.h"

namespace {

constexpr const char* kModeCaptions[] = {"Ant 1", "Ant 2",          "Ant 3",
                                         "Ant 4", "Disconnect All", "Band Control"};

constexpr const char* kNoBand = "--------";

}  // namespace

const char* ModeCaption(int modeIndex) {
    return modeIndex >= 0 && modeIndex < kModeCount ? kModeCaptions[modeIndex] : "";
}

SwitchStatus DecodeStatus(StatusByte s) {
    SwitchStatus status;
    // The whole byte first: 0xFF is no answer, whatever its fields would read.
    if (s == NO_REPLY) {
        return status;
    }
    status.answered = true;
    const int c = StatusModeCode(s);
    // Mode codes 1 to 7 become indices 0 to 6, and code 0 shares index 4 with code 5. Byte 0x23
    // has code 2, so antenna and mode are both 1, and its band code 3 is "60M".
    const int v = (c == 0) ? kModeDisconnectAll : c - 1;
    if (c <= 5) {
        status.activeAntenna = v;
    }
    status.bandControl = StatusFlag(s);
    if (!status.bandControl) {
        status.mode = v;
    }
    status.bandCode = StatusBandCode(s);
    status.power = status.bandCode == 0 ? "Low" : "Normal";
    status.hasBand = status.bandCode >= 1 && status.bandCode <= kBandCount;
    status.band = status.hasBand ? GetBandName(status.bandCode) : kNoBand;
    return status;
}
