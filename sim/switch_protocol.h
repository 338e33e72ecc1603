// What the switch answers: the status byte from its state, and the answer to each frame, with
// what the frame does to the state. No timing and no faults (switch_faults.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "switch_sim.h"

namespace sim::detail {

constexpr std::uint8_t kFrameStart = 0xFA;
constexpr std::uint8_t kStatusQuery = 0xFB;
constexpr std::size_t kFrameLength = 8;

std::uint8_t ComputeStatus(const SwitchState& s);

// The answer to a full frame of kFrameLength bytes; a select, a store or band control changes
// the state first.
std::vector<std::uint8_t> AnswerFrame(SwitchState& state, const std::vector<std::uint8_t>& f);

}  // namespace sim::detail
