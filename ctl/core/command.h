// An entry of quorvan-ctl's command table (ctl/commands/table.cpp): all that --help, the check
// of the options and the dispatch know of a command.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "args.h"
#include "names.h"

namespace ctl {

// The command line with its options taken out (args.cpp).
struct Scanned;

// The options that only some commands take, in the order they are checked: the first one given
// that the command does not take is the error.
enum Takes : unsigned {
    kTakesWatch = 1U << 0,
    kTakesJson = 1U << 1,
    kTakesRig = 1U << 2,
    kTakesOutside = 1U << 3,
    kTakesN1mm = 1U << 4,
    kTakesRadio = 1U << 5,
    kTakesListen = 1U << 6,
    kTakesRequirePtt = 1U << 7,
    kTakesTokenFile = 1U << 8,
    kTakesCert = 1U << 9,
    kTakesKey = 1U << 10,
    kTakesFrom = 1U << 11,
    kTakesAntenna = 1U << 12,     // --antenna and --antenna-codes
    kTakesN1mmListen = 1U << 13,  // serve's --n1mm-listen: follow's --listen, whose name serve has
    kTakesServe = 1U << 31,       // whatever serve takes: service install passes them on
    kTakesMqtt = 1U << 14,        // --mqtt and the options that go with it
};

// What the dispatch gets ready before the run, in this order.
enum Needs : unsigned {
    kNeedsNothing = 0,
    kNeedsNames = 1U << 0,      // the antenna names (and select NAME's number)
    kNeedsPort = 1U << 1,       // --port, else $QUORVAN_PORT, else the port the scan finds
    kNeedsScan = 1U << 2,       // the port the scan finds
    kNeedsGivenPort = 1U << 3,  // --port or $QUORVAN_PORT, when either is given
    // Runs in quorvan-station (station.h), which gets the rest ready itself.
    kNeedsStation = 1U << 4,
};

// What the dispatch got ready.
struct Given {
    std::optional<std::string> port;
    AntennaNames names;
    char** argv = nullptr;  // the command line as the program got it, for quorvan-station
};

// One form of a command as --help shows it: its usage (a line each, '\n' between) and what it
// does, already broken into the lines of the help's second column.
struct HelpForm {
    const char* usage;
    const char* text;
};

// A function that an entry cannot be without: left out or null, the table does not compile.
template <typename F>
struct Required {
    template <typename G>
    constexpr Required(G function) : call(function) {}  // a function or a lambda without capture
    Required(std::nullptr_t) = delete;
    template <typename... A>
    auto operator()(A&&... args) const {
        return call(std::forward<A>(args)...);
    }
    F* call;
};

struct CommandEntry {
    const char* name;  // "map set": a second word makes a command of its own
    std::span<const HelpForm> help;
    unsigned takes;  // Takes
    unsigned needs;  // Needs
    Required<bool(const Scanned& scanned, Options& options, std::string& error)> parse;
    Required<int(Options& options, Given& given)> run;  // the exit code
};

// False with a one-line reason on a command line that makes no sense; else options.command and,
// for a command of the table, options.entry are set.
bool ParseArgs(std::span<const CommandEntry> commands, const std::vector<std::string>& args,
               Options& options, std::string& error);

// --list-commands: a line per command, its name, a tab and the options it takes.
std::string CommandList(std::span<const CommandEntry> commands);

// Each command's own syntax, as the table's entries take it (args.cpp).
bool ParseFind(const Scanned& scanned, Options& options, std::string& error);
bool ParsePorts(const Scanned& scanned, Options& options, std::string& error);
bool ParseStatus(const Scanned& scanned, Options& options, std::string& error);
bool ParseSelect(const Scanned& scanned, Options& options, std::string& error);
bool ParseMap(const Scanned& scanned, Options& options, std::string& error);
bool ParseFollow(const Scanned& scanned, Options& options, std::string& error);
bool ParseRelease(const Scanned& scanned, Options& options, std::string& error);
bool ParseServe(const Scanned& scanned, Options& options, std::string& error);
bool ParseService(const Scanned& scanned, Options& options, std::string& error);

}  // namespace ctl
