// The band map out of the answers to the store and read frames, and back into a store frame, in
// its two readings: the window's rows (UnpackBandMapReply) and what the switch holds (SwitchMap).
#pragma once

#include <array>

#include "frames.h"

// Bytes 2 to 7 of an answer into ten entries 0 to 3 and a mode index 0 to 5; never fails.
void UnpackBandMapReply(const CommandFrame& answer, BandMap& map, int& modeIndex);

// The band map as the switch holds it: per band the antenna 1 to 4, 0 for none (a nibble of 5 to
// 15 reads as none too, since the switch connects nothing for it), and the mode code.
struct SwitchMap {
    std::array<int, kBandCount> antenna{};
    int modeCode = 0;
};
SwitchMap MapFromAnswer(const CommandFrame& answer);
// The store frame for it (the mode code as it stands).
CommandFrame StoreFrame(const SwitchMap& map);
