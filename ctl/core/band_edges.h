// Amateur band edges: which of the switch's ten bands a radio frequency lies in.
#pragma once

#include <cstdint>

namespace ctl {

struct BandEdge {
    int bandCode;  // 1 (160M) to 10 (10M), as in the status byte
    std::int64_t lowHz;
    std::int64_t highHz;  // inclusive
};

// The ten bands, low to high, each as wide as the widest national allocation.
extern const BandEdge kBandEdges[10];

// The band code of a frequency, or 0 outside the ten bands.
int BandCodeForFrequency(std::int64_t hz);

}  // namespace ctl
