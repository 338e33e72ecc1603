// quorvan-switch-sim's commands on standard input, one a line.
#pragma once

#include <string>

#include "switch_sim.h"

namespace simtool {

// Carries out one command line on sw and returns the reply line; sets quit for "quit".
std::string Execute(sim::SimulatedSwitch& sw, const std::string& line, bool& quit);

}  // namespace simtool
