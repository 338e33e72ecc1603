// quorvan-ctl's commands: one entry each, in --help's order. --help, the check of the options,
// the dispatch and --list-commands (which the man page's and the completion's tests read) come
// from here; a command is added here, its run in a file of this folder.
#include "table.h"

#include <algorithm>

#include "commands.h"
#include "release.h"
#include "service.h"
#include "station.h"

namespace ctl {
namespace {

// AddForm breaks the text at '\n' alone and wraps nothing, so each line is cut to length here. It
// also adds the indent of 29 columns: a line of 40 characters ends at column 69.
constexpr HelpForm kFindHelp[] = {
    {"find",
     "print the port the switch answers on: Com1 to Com16 are\n"
     "tried, then the other ttyUSB and ttyACM devices (printed as\n"
     "their paths)"},
};
constexpr HelpForm kPortsHelp[] = {
    {"ports [-j]",
     "the ports find tries whose device is present, one a line:\n"
     "the name, the path it leads to, -> the device a link leads\n"
     "to, its /dev/serial/by-id names in brackets"},
};
// The options shown are text; what the command accepts is set by the flags in its kCommands entry.
// The two have to be changed together.
constexpr HelpForm kStatusHelp[] = {
    {"status [-j] [-w]",
     "band, power, on/off, active antenna and mode; -w polls\n"
     "every 500 ms and prints each change until interrupted, the\n"
     "state marked link=busy (JSON \"link\":\"busy\", else \"ok\")\n"
     "after 2 s in which another program held the port"},
};
// Two forms, so that each usage has its own text beside it; usages joined by '\n' in one form
// share a text, as for map set.
constexpr HelpForm kSelectHelp[] = {
    {"select 1|2|3|4|none|band", "connect an antenna, none, or hand over to band control"},
    {"select NAME", "connect the antenna of that name (antenna names, below)"},
};
constexpr HelpForm kMapHelp[] = {
    {"map [-j]", "the band map (a line per band, - for none) and the mode"},
};
// Both usages are short enough for a text line beside them, so the first two lines of the text
// stand next to them and the third below.
constexpr HelpForm kMapSetHelp[] = {
    {"map set BAND=N|NAME ...\n"
     "map set DDDDDDDDDD",
     "store antennas for the bands named (160M=1 80M=- 20M=NAME\n"
     "...); the others keep theirs; or all ten, 160M first, 0 for\n"
     "none; prints what the switch then holds"},
};
// Each of the three usages is longer than 25 characters, so they are printed one under the other
// and the whole text follows. The default 12060 is written out here, not taken from a constant.
constexpr HelpForm kFollowHelp[] = {
    {"follow --rig HOST:PORT [--outside keep|none] [--require-ptt]\n"
     "follow --n1mm [PORT] [--radio N] [--listen ADDR] [--outside keep|none]\n"
     "follow --n1mm [PORT] --antenna logger|map [--antenna-codes CODE=N,...]",
     "select the antenna the band map gives for the band the radio\n"
     "is on, read from Hamlib's rigctld, or from the logging\n"
     "program's RadioInfo packets on UDP PORT (12060 by default;\n"
     "N1MM Logger+ and others): the active radio's transmit\n"
     "frequency; never while transmitting\n"
     "--require-ptt: never switch without the radio's word that it\n"
     "receives; by default a radio that cannot report transmit is\n"
     "switched on band changes\n"
     "--radio N: radio N, not the active one; --listen ADDR: that\n"
     "address only, not all of the machine's; --from ADDR: the\n"
     "senders believed (each one --from), by default the first heard\n"
     "--antenna logger: the antenna the logger's packets name (its\n"
     "Antennas table), not the band map's; its 1 to 4 are antennas\n"
     "1 to 4, --antenna-codes 0=1,5=none maps others; a number with\n"
     "no antenna follows --outside"},
};
// The port is a plain argument here, not -p, yet the run reads it from options.port.
constexpr HelpForm kReleaseHelp[] = {
    {"release PORT",
     "clear the exclusive flag that a program which died (SIGKILL)\n"
     "left on the port; only when no process has it open"},
};
// Three forms, one for each way to run it, each printed as its usage lines with the text below.
// The address, interval and exit codes are fixed text that has to follow the code.
constexpr HelpForm kServeHelp[] = {
    {"serve [--listen ADDR:PORT] [--token-file FILE] [--cert FILE --key FILE]",
     "the switch on a web page and a JSON API, for many clients\n"
     "at once (polled every 500 ms), on 127.0.0.1:8073 by\n"
     "default. Any address but 127.0.0.1, ::1 and localhost needs\n"
     "a token: made on first use in $XDG_CONFIG_HOME/quorvan/\n"
     "serve-token (~/.config/quorvan/serve-token), or read from\n"
     "--token-file, and printed at start in the address to open;\n"
     "--cert and --key (PEM files): HTTPS. Exit 2: no token or\n"
     "certificate to be had; 4: cannot listen on the address"},
    {"serve --rig HOST:PORT [follow's options]\n"
     "serve --n1mm [PORT] [--n1mm-listen ADDR] [follow's options]",
     "serve and follow in one: the follower's switching goes\n"
     "through serve's one queue; the page shows the radio, follow\n"
     "(POST /api/follow pauses it) and the last changes. Follow's\n"
     "--listen is --n1mm-listen here. While the radio transmits,\n"
     "or the page's lock is on, every select and map save is\n"
     "refused (409), the follower's too"},
    {"serve --mqtt URL [--mqtt-id ID] [--mqtt-credentials FILE]\n"
     "serve --mqtt URL [--ha-discovery [PREFIX]] [--ha-remove]",
     "also on an MQTT broker, mqtt://HOST[:PORT] (mqtts:// with\n"
     "TLS), under quorvan/ID/ (default: this machine's name and\n"
     "the port): status, map, availability retained; commands on\n"
     "set and map/set, answered on result. FILE: the username\n"
     "and the password, a line each, readable by this user alone.\n"
     "--ha-discovery: Home Assistant's configs (prefix\n"
     "homeassistant); --ha-remove takes them back and ends.\n"
     "--listen none: no page. Exit 2: a bad URL, ID or FILE"},
};
// The install usage has 31 characters and stands above its text; remove and status have 14 each
// and share a line with theirs.
constexpr HelpForm kServiceHelp[] = {
    {"service install [serve options]",
     "Windows: serve as a service with these options (those of\n"
     "serve, --port and --names), started at boot and again after\n"
     "a failure; its token, names file and log in\n"
     "%ProgramData%\\Quorvan. As administrator. Linux runs serve\n"
     "with systemd (quorvan-serve.service): exit 2 there"},
    {"service remove", "stop the service and remove it (as administrator)"},
    {"service status", "installed or not, running or stopped, and its serve options"},
};

// With these needs Prepare loads the names first, so a bad names file ends the command before a
// port is opened. The port is then --port, QUORVAN_PORT or the scan's find; when there is none,
// RunCommand returns the exit code and the run is not called.
constexpr unsigned kOnPort = kNeedsNames | kNeedsPort;

// A run that dereferences given.port needs kNeedsPort or kNeedsScan, since these turn a missing
// port into an exit code. With kNeedsGivenPort the port may be empty and the run still goes ahead.
// RunCommand does not call Prepare for kNeedsStation entries, so their run has to, as Follow and
// Serve do. release takes its port from options.port, which its parse must have set. map and map
// set share parse and run; Map tells them apart by options.command.
constexpr CommandEntry kCommands[] = {
    {"find", kFindHelp, 0, kNeedsScan, ParseFind,
     [](Options&, Given& given) { return Find(*given.port); }},
    {"ports", kPortsHelp, kTakesJson, kNeedsNothing, ParsePorts,
     [](Options& options, Given&) { return Ports(options); }},
    {"status", kStatusHelp, kTakesJson | kTakesWatch, kOnPort, ParseStatus,
     [](Options& options, Given& given) { return Status(options, *given.port, given.names); }},
    {"select", kSelectHelp, 0, kOnPort, ParseSelect,
     [](Options& options, Given& given) { return Select(options, *given.port); }},
    {"map", kMapHelp, kTakesJson, kOnPort, ParseMap,
     [](Options& options, Given& given) { return Map(options, *given.port, given.names); }},
    {"map set", kMapSetHelp, 0, kOnPort, ParseMap,
     [](Options& options, Given& given) { return Map(options, *given.port, given.names); }},
    {"follow", kFollowHelp,
     kTakesRig | kTakesOutside | kTakesN1mm | kTakesRadio | kTakesListen | kTakesRequirePtt |
         kTakesFrom | kTakesAntenna,
     kNeedsStation | kNeedsNames | kNeedsGivenPort, ParseFollow, Follow},
    {"release", kReleaseHelp, 0, kNeedsNothing, ParseRelease,
     [](Options& options, Given&) { return Release(*options.port); }},
    {"serve", kServeHelp,
     kTakesListen | kTakesTokenFile | kTakesCert | kTakesKey | kTakesRig | kTakesOutside |
         kTakesN1mm | kTakesRadio | kTakesN1mmListen | kTakesRequirePtt | kTakesFrom |
         kTakesAntenna | kTakesMqtt,
     kNeedsStation | kNeedsNames | kNeedsGivenPort, ParseServe, Serve},
    // Its run is serve's, in the service's process: the same needs.
    {"service", kServiceHelp, kTakesServe, kNeedsStation | kNeedsNames | kNeedsGivenPort,
     ParseService, Service},
};

// Every command can be asked for and is shown by --help; its parse and run it cannot lack
// (Required): none scans the ports and ends without a word because its run was forgotten.
static_assert(std::ranges::all_of(kCommands, [](const CommandEntry& e) {
    // Evaluated by the compiler, so an entry that breaks it stops the build; this is why the table
    // and the help arrays are constexpr.
    return e.name[0] != '\0' && !e.help.empty();
}));

}  // namespace

// A view of the static table, not a copy, so it stays valid for the whole run.
std::span<const CommandEntry> Commands() {
    return kCommands;
}

// Binds the parser to this table. The overload it calls takes the commands as its first argument
// and so does not depend on kCommands.
bool ParseArgs(const std::vector<std::string>& args, Options& options, std::string& error) {
    return ParseArgs(Commands(), args, options, error);
}

}  // namespace ctl
