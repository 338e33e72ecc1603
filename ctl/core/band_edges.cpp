#include "band_edges.h"

namespace ctl {

// 60 m differs most from country to country; its range covers them all.
const BandEdge kBandEdges[10] = {
    {1, 1'800'000, 2'000'000},    {2, 3'500'000, 4'000'000},   {3, 5'250'000, 5'450'000},
    {4, 7'000'000, 7'300'000},    {5, 10'100'000, 10'150'000}, {6, 14'000'000, 14'350'000},
    {7, 18'068'000, 18'168'000},  {8, 21'000'000, 21'450'000}, {9, 24'890'000, 24'990'000},
    {10, 28'000'000, 29'700'000},
};

int BandCodeForFrequency(std::int64_t hz) {
    for (const BandEdge& b : kBandEdges) {
        if (hz >= b.lowHz && hz <= b.highHz) {
            return b.bandCode;
        }
    }
    return 0;
}

}  // namespace ctl
