// quorvan-switch-sim's command line: what it sets up, and its usage.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace simtool {

struct Options {
    std::string portDir;
    int com = 3;
    bool paced = false;
    int band = 0;
    std::optional<std::array<std::uint8_t, 5>> map;  // the stored band map, as packed
    std::optional<int> mode;
    bool log = false;
};

// nullopt for an option it does not know or a value that will not do.
std::optional<Options> ParseArgs(int argc, char** argv);
std::string Usage();

}  // namespace simtool
