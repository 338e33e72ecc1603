// How the faults bend an answer on its way out: bytes that mean nothing, a cut-off or late
// answer, real line time, a trickle. Inside the sim library only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "switch_sim.h"

namespace sim::detail {

using Clock = std::chrono::steady_clock;

// A byte of an answer and when it goes on the line.
struct OutByte {
    std::uint8_t value;
    Clock::time_point due;
};

// The same bytes that mean nothing in every run.
struct Garbage {
    std::uint32_t seed = 0x2545F491u;
    std::uint8_t Next();
};

// Overwrites a frame's answer with garbage whose byte 1 is neither 'x' nor the request's.
void Garble(std::vector<std::uint8_t>& answer, std::uint8_t requestCommand, Garbage& garbage);

// Queues an answer to a request of requestLength bytes that arrived at `arrived`, as the faults
// let it go out, behind what is queued already.
void ScheduleAnswer(const Faults& faults, std::vector<std::uint8_t> answer,
                    std::size_t requestLength, Clock::time_point arrived, std::deque<OutByte>& out);

}  // namespace sim::detail
