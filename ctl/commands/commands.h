// The runs of the one-shot commands, each in a file of this folder; table.cpp gives each what
// its entry needs.
#pragma once

#include <string>

#include "args.h"
#include "names.h"

namespace ctl {

// discovery.cpp
int Find(const std::string& found);
int Ports(const Options& options);
// status.cpp
int Status(const Options& options, const std::string& portName, const AntennaNames& names);
// select.cpp
int Select(const Options& options, const std::string& portName);
// map.cpp: map and map set
int Map(const Options& options, const std::string& portName, const AntennaNames& names);

}  // namespace ctl
