// The band map as the switch holds it (SwitchMap), for a reader of quorvan-ctl, as text and
// JSON. The status is switch_state.h's.
#pragma once

#include <string>

#include "band_map.h"
#include "frames.h"
#include "names.h"
#include "utf8.h"  // JsonString

namespace ctl {

// "160M 1" ... "10M -" and "mode Ant 1", a line each; a named antenna "20M 3 (20m Yagi)".
std::string MapText(const SwitchMap& map, const AntennaNames& names = {});
// With names, "names" last: {"1":"20m Yagi", ...}, the named antennas only.
std::string MapJson(const SwitchMap& map, const std::string& port, const AntennaNames& names = {});

}  // namespace ctl
