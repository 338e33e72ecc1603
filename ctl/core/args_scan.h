// The command line as args.cpp scans it, for the parses beside it (radio_args.cpp).
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "args.h"

namespace ctl {

// The command line with its options taken out.
struct Scanned {
    std::vector<std::string> words;
    std::vector<std::size_t> wordAt;  // each word's place in the command line
    const std::vector<std::string>* args = nullptr;
    std::optional<std::string> rig;
    std::optional<std::string> outside;
    bool n1mm = false;
    std::optional<std::string> n1mmPort;
    std::optional<std::string> listen;
    std::optional<std::string> n1mmListen;
    std::optional<std::string> radio;
    std::vector<std::string> from;  // --from, as often as given
    std::optional<std::string> antenna;
    std::optional<std::string> antennaCodes;
    bool ha = false;  // --ha-discovery, its prefix optional
    bool help = false;
    bool version = false;
    bool list = false;
};

inline bool IsNumber(const std::string& s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// follow's options, for follow and for serve: the radio followed (--rig or --n1mm), and how.
// Neither given: serve follows nothing, follow's parse refuses it first.
bool ParseRadio(const Scanned& scanned, Options& options, std::string& error);

}  // namespace ctl
