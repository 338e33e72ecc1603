// quorvan-ctl's command line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "band_map.h"

namespace ctl {

enum class Command {
    Help,
    Version,
    List,  // --list-commands, for the tests that hold the man page and completion to the table
    Find,
    Ports,
    Status,
    Select,
    Map,
    MapSet,
    Follow,
    Release,
    Serve,
    Service
};

struct AntennaNames;
struct CommandEntry;

struct Options {
    Command command = Command::Help;
    const CommandEntry* entry = nullptr;  // the command's entry in the table (command.h)
    // A port name as given (--port, or release's argument); ParseArgs spells it as the client
    // does (ClientPortName).
    std::optional<std::string> port;
    bool json = false;
    bool watch = false;
    // select: 1 to 4, 0 for none, or -1 for band control.
    int selection = 0;
    std::string selectName;  // select NAME: an antenna's name, resolved once names are loaded
    std::optional<std::string> names;  // --names FILE
    std::vector<std::string> mapSettings;
    std::string rigHost;
    std::string rigPort;
    bool outsideNone = false;  // follow: disconnect outside the ten bands
    bool requirePtt = false;   // follow: never switch without the radio's word that it receives
    // follow --n1mm: the logging program's RadioInfo packets on this UDP port, in place of rigctld
    std::optional<std::string> n1mmPort;
    std::string listenAddress;      // follow --listen: the one address to listen on; empty: all
    int radio = 0;                  // follow --radio: the radio followed; 0 the active one
    std::vector<std::string> from;  // follow --from: the senders believed; none: the first heard
    // follow --antenna logger: the antenna the logger's packets name, not the band map's
    bool antennaFromLogger = false;
    // follow --antenna-codes: the switch's antenna (0 for none) for each number of the logger's
    // antenna table; a number not here has no antenna and follows --outside.
    std::map<int, int> loggerAntennas = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    // serve: where it listens (HOST:PORT), the token's file, and the TLS certificate and key.
    std::string listen = "127.0.0.1:8073";
    std::optional<std::string> tokenFile;
    std::optional<std::string> cert;
    std::optional<std::string> key;
    // service: install, remove, status, or run (what the system starts); install's and run's
    // serve options, as given.
    std::string service;
    std::vector<std::string> serveArgs;
    // serve --mqtt URL (--listen none: no page), the id in its topics, the credentials' file,
    // Home Assistant's discovery prefix (--ha-discovery [PREFIX]) and --ha-remove.
    std::optional<std::string> mqtt;
    std::optional<std::string> mqttId;
    std::optional<std::string> mqttCredentials;
    std::optional<std::string> haDiscovery;
    bool haRemove = false;
};

// The highest number of the logger's antenna table that --antenna-codes takes.
inline constexpr int kMostLoggerAntenna = 63;

// Exit codes, as the help documents them.
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 2,
    kExitNoSwitch = 3,
    kExitPort = 4,
    kExitAnswer = 5,
    kExitOutput = 6,   // what was to be printed could not be written
    kExitService = 7,  // the system's service manager refused, or the service is not as asked
};

// Applies `map set` arguments: either ten digits 0 to 4 (0 for none) or BAND=N pairs (N 1 to 4,
// or 0, '-' or "none", or an antenna's name in any case). Bands not named keep their value.
// False with a reason on bad input. Without `names` (the command line read before the names are
// loaded) a name is taken as one and its band left as it is; with them, an unknown name is
// refused with the list of the names.
bool ApplyMapSettings(SwitchMap& map, const std::vector<std::string>& args, std::string& error,
                      const AntennaNames* names = nullptr);

// The port that `given` (--port, QUORVAN_PORT, release's argument) stands for, spelt as the
// client spells it (ClientPortName); false with the line that refuses it: a name that is no
// port, and a path that is not UTF-8 text or has a control character (or a bidi control).
bool ClientPortOf(std::string_view given, std::string& name, std::string& error);

// HOST:PORT, [IPV6]:PORT; false when it is neither.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port);

}  // namespace ctl
