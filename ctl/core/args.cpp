#include "args.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "port_scan.h"
#include "ports.h"
#include "utf8.h"

namespace ctl {

// The help text names the ports and the devices they are.
static_assert(kMaxPortNumber == 16);

const char* const kHelpText =
    "usage: quorvan-ctl [-p PORT] COMMAND [ARGS]\n"
    "\n"
    "Operates the Quorvan antenna switch from the command line.\n"
    "\n"
    "commands:\n"
    "  find                       print the port the switch answers on: Com1 to Com16 are\n"
    "                             tried, then the other ttyUSB and ttyACM devices (printed as\n"
    "                             their paths)\n"
    "  ports [-j]                 the ports find tries whose device is present, one a line:\n"
    "                             the name, the path it leads to, -> the device a link leads\n"
    "                             to, its /dev/serial/by-id names in brackets\n"
    "  status [-j] [-w]           band, power, on/off, active antenna and mode; -w polls\n"
    "                             every 500 ms and prints each change until interrupted, the\n"
    "                             state marked link=busy (JSON \"link\":\"busy\", else \"ok\")\n"
    "                             after 2 s in which another program held the port\n"
    "  select 1|2|3|4|none|band   connect an antenna, none, or hand over to band control\n"
    "  select NAME                connect the antenna of that name (antenna names, below)\n"
    "  map [-j]                   the band map (a line per band, - for none) and the mode\n"
    "  map set BAND=N ...         store antennas for the bands named (160M=1 80M=- ...); the\n"
    "  map set DDDDDDDDDD         others keep theirs; or all ten, 160M first, 0 for none;\n"
    "                             prints what the switch then holds\n"
    "  follow --rig HOST:PORT [--outside keep|none] [--require-ptt]\n"
    "  follow --n1mm [PORT] [--radio N] [--listen ADDR] [--outside keep|none]\n"
    "                             select the antenna the band map gives for the band the radio\n"
    "                             is on, read from Hamlib's rigctld, or from the logging\n"
    "                             program's RadioInfo packets on UDP PORT (12060 by default;\n"
    "                             N1MM Logger+ and others): the active radio's transmit\n"
    "                             frequency; never while transmitting\n"
    "                             --require-ptt: never switch without the radio's word that it\n"
    "                             receives; by default a radio that cannot report transmit is\n"
    "                             switched on band changes\n"
    "                             --radio N: radio N, not the active one; --listen ADDR: that\n"
    "                             address only, not all of the machine's; --from ADDR: the\n"
    "                             senders believed (each one --from), by default the first heard\n"
    "  release PORT               clear the exclusive flag that a program which died (SIGKILL)\n"
    "                             left on the port; only when no process has it open\n"
    "  serve [--listen ADDR:PORT] [--token-file FILE] [--cert FILE --key FILE]\n"
    "                             the switch on a web page and a JSON API, for many clients\n"
    "                             at once (polled every 500 ms), on 127.0.0.1:8073 by\n"
    "                             default. Any address but 127.0.0.1, ::1 and localhost needs\n"
    "                             a token: made on first use in $XDG_CONFIG_HOME/quorvan/\n"
    "                             serve-token (~/.config/quorvan/serve-token), or read from\n"
    "                             --token-file, and printed at start in the address to open;\n"
    "                             --cert and --key (PEM files): HTTPS. Exit 2: no token or\n"
    "                             certificate to be had; 4: cannot listen on the address\n"
    "\n"
    "options:\n"
    "  -p, --port PORT            the port: ComN or a device path (also -pComN, --port=ComN)\n"
    "  -j, --json                 status, map and ports: JSON\n"
    "  -w, --watch                status: every change until interrupted\n"
    "  --names FILE               the antenna names from FILE (also --names=FILE)\n"
    "  -h, --help                 this text\n"
    "  -V, --version              the version\n"
    "Letters go together: -jw is -j -w.\n"
    "\n"
    "The port: -p PORT, else $QUORVAN_PORT, else the first port on which the switch\n"
    "answers. Com1-Com8 are /dev/ttyUSB0-7, Com9-Com12 /dev/ttyACM0-3, Com13-Com16\n"
    "/dev/ttyS0-3. A port may also be an absolute path (/dev/ttyUSB9,\n"
    "/dev/serial/by-id/usb-...); its directory must not be writable by group or others,\n"
    "and it, the entry and the directories above it must be this user's or root's.\n"
    "/dev/ptmx and the console are no port. With QUORVAN_PORT_DIR set, ComN is\n"
    "$QUORVAN_PORT_DIR/comN, and find's other ports are the ttyUSBn and ttyACMn in that\n"
    "directory, not in /dev.\n"
    "A port that another program holds is waited for up to 2 seconds.\n"
    "\n"
    "Antenna names: a line such as \"1 = 20m Yagi\" for each antenna named (1 to 4, a name\n"
    "of up to 40 characters; lines beginning with # are comments), from --names FILE, else\n"
    "$XDG_CONFIG_HOME/quorvan/antennas or ~/.config/quorvan/antennas (on Windows\n"
    "%APPDATA%\\Quorvan\\antennas.txt) when it exists. status and map show them beside the\n"
    "numbers; select takes a name in any case. A file that does not parse, a name that\n"
    "is not strict UTF-8 or would not show as it reads, and a file that is not a regular\n"
    "file are a usage error.\n"
    "\n"
    "QUORVAN_TRACE=FILE appends a line per exchange with the switch to FILE (time, port,\n"
    "bytes sent and received, how it ended, milliseconds).\n"
    "\n"
    "SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM end it at once, the port\n"
    "given back as it was found; the exit code is then 128 plus the signal's number. serve\n"
    "first stops cleanly (the exchange under way ends); a second signal ends it at once.\n"
    "On Windows the ports are COM1 to COM256, find and ports take those Windows lists, and\n"
    "Ctrl+C, Ctrl+Break and closing the console end it at once, the port closed, with 130,\n"
    "131 and 129; release has nothing to do (exit 2).\n"
    "\n"
    "exit codes: 0 done; 2 usage, or a UDP port that follow cannot listen on; 3 no switch\n"
    "found; 4 port busy or not openable (or not released); 5 no answer or a wrong answer from\n"
    "the switch; 6 the output could not be written.\n";

bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
    std::size_t colon;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            return false;
        }
        host = text.substr(0, colon);
    }
    port = text.substr(colon + 1);
    if (host.empty() || port.empty() || port.size() > 5) {
        return false;
    }
    long n = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 65535;
}

bool ApplyMapSettings(SwitchMap& map, const std::vector<std::string>& args, std::string& error) {
    if (args.empty()) {
        error = "map set needs ten digits or BAND=ANTENNA pairs";
        return false;
    }
    if (args.size() == 1 && args[0].find('=') == std::string::npos) {
        const std::string& digits = args[0];
        if (digits.size() != kBandCount) {
            error = "'" + digits + "': ten digits 0 to 4 expected, one a band from 160M to 10M";
            return false;
        }
        for (int i = 0; i < kBandCount; ++i) {
            if (digits[i] < '0' || digits[i] > '4') {
                error = "'" + digits + "': ten digits 0 to 4 expected, one a band from 160M to 10M";
                return false;
            }
        }
        for (int i = 0; i < kBandCount; ++i) {
            map.antenna[i] = digits[i] - '0';
        }
        return true;
    }
    SwitchMap changed = map;
    for (const std::string& a : args) {
        const auto eq = a.find('=');
        const int band = eq == std::string::npos ? -1 : BandIndexFromName(a.substr(0, eq));
        if (band < 0) {
            error = "'" + a + "': BAND=ANTENNA expected, BAND one of 160M to 10M";
            return false;
        }
        const std::string value = a.substr(eq + 1);
        if (value.size() == 1 && value[0] >= '0' && value[0] <= '4') {
            changed.antenna[band] = value[0] - '0';
        } else if (value == "-" || value == "none") {
            changed.antenna[band] = 0;
        } else {
            error = "'" + a + "': the antenna is 1 to 4, or 0, - or none";
            return false;
        }
    }
    map = changed;
    return true;
}

bool ClientPortOf(std::string_view given, std::string& name, std::string& error) {
    name = ClientPortName(given);
    std::string shown = TerminalText(given);
    shown.insert(shown.begin(), '\'');
    shown += '\'';
    if (name.empty()) {
        error = shown + " is no port: " + ClientPortsText();
        return false;
    }
    // The path is printed in every message and written into JSON as given.
    if (!IsStrictUtf8(name)) {
        error = shown + " is no port: the path is not UTF-8 text";
        return false;
    }
    if (TerminalText(name) != name) {
        error = shown + " is no port: the path has a control character";
        return false;
    }
    return true;
}

namespace {

// The port as given, spelt as the client spells it; false with the reason for a name that is
// no port.
bool ClientPort(std::optional<std::string>& port, std::string& error) {
    std::string name;
    if (!ClientPortOf(*port, name, error)) {
        return false;
    }
    port = name;
    return true;
}

// The command line with its options taken out.
struct Scanned {
    std::vector<std::string> words;
    std::optional<std::string> rig;
    std::optional<std::string> outside;
    bool n1mm = false;
    std::optional<std::string> n1mmPort;
    std::optional<std::string> listen;
    std::optional<std::string> radio;
    std::vector<std::string> from;  // --from, as often as given
    bool help = false;
    bool version = false;
};

bool IsNumber(const std::string& s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// --name VALUE or --name=VALUE; i moves past the value when it is the next argument.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& flag,
               std::optional<std::string>& into, std::string& error) {
    if (args[i] == flag) {
        if (i + 1 >= args.size()) {
            error = flag + " needs a value";
            return false;
        }
        into = args[++i];
        return true;
    }
    into = args[i].substr(flag.size() + 1);
    return true;
}

// An option by its long name and its letter (0: none).
struct Flag {
    const char* name;
    char letter;
    bool* into;
};
struct Valued {
    const char* name;
    char letter;
    std::optional<std::string>* into;
};

// -jw, -p Com3, -pCom3, as getopt takes them: letters bundled, a value ending the bundle.
bool TakeLetters(const std::vector<std::string>& args, std::size_t& i, std::span<const Flag> flags,
                 std::span<const Valued> valued, std::string& error) {
    const std::string& a = args[i];
    for (std::size_t k = 1; k < a.size(); ++k) {
        const auto letter = [&](const auto& entry) { return entry.letter == a[k]; };
        if (const auto f = std::ranges::find_if(flags, letter); f != flags.end()) {
            *f->into = true;
            continue;
        }
        const auto v = std::ranges::find_if(valued, letter);
        const std::string option = {'-', a[k]};
        if (v == valued.end()) {
            error = "unknown option '" + option + "'";
            return false;
        }
        if (k + 1 < a.size()) {
            *v->into = a.substr(k + 1);
        } else if (i + 1 < args.size()) {
            *v->into = args[++i];
        } else {
            error = option + " needs a value";
            return false;
        }
        return true;
    }
    return true;
}

bool ScanArgs(const std::vector<std::string>& args, Options& options, Scanned& scanned,
              std::string& error) {
    const Flag flags[] = {
        {"--help", 'h', &scanned.help},
        {"--version", 'V', &scanned.version},
        {"--json", 'j', &options.json},
        {"--watch", 'w', &options.watch},
        {"--require-ptt", 0, &options.requirePtt},
        {"--n1mm", 0, &scanned.n1mm},
    };
    const Valued valued[] = {
        {"--port", 'p', &options.port},
        {"--rig", 0, &scanned.rig},
        {"--outside", 0, &scanned.outside},
        {"--n1mm", 0, &scanned.n1mmPort},
        {"--radio", 0, &scanned.radio},
        {"--listen", 0, &scanned.listen},
        {"--token-file", 0, &options.tokenFile},
        {"--cert", 0, &options.cert},
        {"--key", 0, &options.key},
        {"--names", 0, &options.names},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto named = [&](const auto& entry) { return a == entry.name; };
        const auto namedOrWithValue = [&](const auto& entry) {
            return named(entry) || a.rfind(std::string(entry.name) + "=", 0) == 0;
        };
        const auto* f = std::find_if(std::begin(flags), std::end(flags), named);
        const auto* v = std::find_if(std::begin(valued), std::end(valued), namedOrWithValue);
        if (a == "--from" || a.rfind("--from=", 0) == 0) {
            std::optional<std::string> from;
            if (!TakeValue(args, i, "--from", from, error)) {
                return false;
            }
            scanned.from.push_back(*from);
        } else if (f != std::end(flags)) {
            *f->into = true;
            // --n1mm's port is optional: a number after it, never an option.
            if (f->into == &scanned.n1mm && i + 1 < args.size() && IsNumber(args[i + 1])) {
                scanned.n1mmPort = args[++i];
            }
        } else if (v != std::end(valued)) {
            if (!TakeValue(args, i, v->name, *v->into, error)) {
                return false;
            }
        } else if (a.rfind("--", 0) == 0) {
            error = "unknown option '" + a + "'";
            return false;
        } else if (a.size() > 1 && a[0] == '-') {
            if (!TakeLetters(args, i, flags, valued, error)) {
                return false;
            }
        } else {
            scanned.words.push_back(a);
        }
    }
    return true;
}

// serve's own options (--listen is follow --n1mm's too).
bool ServeOption(const Options& options) {
    return options.tokenFile || options.cert || options.key;
}

const char* ServeOptionName(const Options& options) {
    return options.tokenFile ? "--token-file" : options.cert ? "--cert" : "--key";
}

// --watch, --json, --rig, --outside and serve's options belong to one command each.
bool OptionsFitCommand(const Options& options, const Scanned& scanned, std::string& error) {
    const std::string& command = scanned.words[0];
    const std::size_t extra = scanned.words.size() - 1;
    const auto only = [&](bool ok, const char* what) {
        if (!ok) {
            error = std::string(what) + " is not an option of " + command;
        }
        return ok;
    };
    return only(!options.watch || command == "status", "--watch") &&
           only(!options.json || command == "status" || command == "ports" ||
                    (command == "map" && extra == 0),
                "--json") &&
           only((!scanned.rig && !scanned.outside) || command == "follow",
                scanned.rig ? "--rig" : "--outside") &&
           only((!scanned.n1mm && !scanned.n1mmPort) || command == "follow", "--n1mm") &&
           only(!scanned.radio || command == "follow", "--radio") &&
           only(scanned.from.empty() || command == "follow", "--from") &&
           only(!scanned.listen || command == "follow" || command == "serve", "--listen") &&
           only(!options.requirePtt || command == "follow", "--require-ptt") &&
           only(!ServeOption(options) || command == "serve", ServeOptionName(options));
}

bool NoArgument(const Scanned& scanned, std::string& error) {
    if (scanned.words.size() > 1) {
        error = scanned.words[0] + " takes no argument '" + scanned.words[1] + "'";
        return false;
    }
    return true;
}

bool ParseFind(const Scanned& scanned, Options& options, std::string& error) {
    options.command = Command::Find;
    return NoArgument(scanned, error);
}

bool ParsePorts(const Scanned& scanned, Options& options, std::string& error) {
    options.command = Command::Ports;
    return NoArgument(scanned, error);
}

bool ParseStatus(const Scanned& scanned, Options& options, std::string& error) {
    options.command = Command::Status;
    return NoArgument(scanned, error);
}

bool ParseSelect(const Scanned& scanned, Options& options, std::string& error) {
    options.command = Command::Select;
    if (scanned.words.size() != 2) {
        error = "select takes one of 1, 2, 3, 4, none, band or a name (quoted if it has spaces)";
        return false;
    }
    const std::string& s = scanned.words[1];
    if (s.size() == 1 && s[0] >= '1' && s[0] <= '4') {
        options.selection = s[0] - '0';
    } else if (s == "none") {
        options.selection = 0;
    } else if (s == "band") {
        options.selection = -1;
    } else if (!s.empty() && s.find_first_not_of("0123456789 \t") != std::string::npos) {
        options.selectName = s;  // a name: the names are not loaded yet
    } else {
        error = "select takes one of 1, 2, 3, 4, none, band or a name; not '" + s + "'";
        return false;
    }
    return true;
}

bool ParseMap(const Scanned& scanned, Options& options, std::string& error) {
    const std::vector<std::string>& words = scanned.words;
    if (words.size() == 1) {
        options.command = Command::Map;
        return true;
    }
    if (words[1] != "set") {
        error = "map takes no argument '" + words[1] + "' (map set ...?)";
        return false;
    }
    options.command = Command::MapSet;
    options.mapSettings.assign(words.begin() + 2, words.end());
    // Checked here, before any port is looked for: the switch's own map only fills the bands
    // not named.
    SwitchMap scratch;
    return ApplyMapSettings(scratch, options.mapSettings, error);
}

bool ParseRelease(const Scanned& scanned, Options& options, std::string& error) {
    options.command = Command::Release;
    if (scanned.words.size() > 2 || (scanned.words.size() == 2) == options.port.has_value()) {
        error = "release takes one port: release ComN";
        return false;
    }
    if (scanned.words.size() == 2) {
        options.port = scanned.words[1];
    }
    return ClientPort(options.port, error);
}

// "192.168.1.20": four numbers 0 to 255, as a sender's address is written.
bool IsIPv4(const std::string& s) {
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? s.find('.', start) : s.size();
        if (end == std::string::npos) {
            return false;
        }
        const std::string number = s.substr(start, end - start);
        if (!IsNumber(number) || number.size() > 3 || std::stoi(number) > 255 ||
            (number.size() > 1 && number[0] == '0')) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// follow --n1mm [PORT] [--listen ADDR] [--radio N] [--from ADDR]: the logging program's packets.
bool ParseN1mm(const Scanned& scanned, Options& options, std::string& error) {
    const std::string port = scanned.n1mmPort.value_or("12060");
    if (!IsNumber(port) || port.size() > 5 || std::stol(port) < 1 || std::stol(port) > 65535) {
        error = "--n1mm takes a UDP port 1 to 65535, not '" + port + "'";
        return false;
    }
    options.n1mmPort = port;
    options.listenAddress = scanned.listen.value_or("");
    if (scanned.listen && scanned.listen->empty()) {
        error = "--listen needs an address";
        return false;
    }
    if (scanned.radio) {
        // RadioInfo's radio numbers go up to 32.
        if (!IsNumber(*scanned.radio) || scanned.radio->size() > 2 ||
            std::stoi(*scanned.radio) < 1 || std::stoi(*scanned.radio) > 32) {
            error = "--radio takes a radio number 1 to 32, not '" + *scanned.radio + "'";
            return false;
        }
        options.radio = std::stoi(*scanned.radio);
    }
    for (const std::string& from : scanned.from) {
        if (!IsIPv4(from)) {
            error = "--from takes a numeric IPv4 address (192.168.1.20), not '" + from + "'";
            return false;
        }
    }
    options.from = scanned.from;
    return true;
}

bool ParseFollow(const Scanned& scanned, Options& options, std::string& error) {
    options.command = Command::Follow;
    if (!NoArgument(scanned, error)) {
        return false;
    }
    const std::optional<std::string>& rig = scanned.rig;
    const std::optional<std::string>& outside = scanned.outside;
    const bool n1mm = scanned.n1mm || scanned.n1mmPort;
    if (rig && n1mm) {
        error = "follow takes --rig or --n1mm, not both";
        return false;
    }
    if (outside && *outside != "keep" && *outside != "none") {
        error = "--outside takes keep or none";
        return false;
    }
    options.outsideNone = outside && *outside == "none";
    if (n1mm) {
        return ParseN1mm(scanned, options, error);
    }
    if (scanned.listen || scanned.radio || !scanned.from.empty()) {
        error = std::string(scanned.listen  ? "--listen"
                            : scanned.radio ? "--radio"
                                            : "--from") +
                " goes with --n1mm";
        return false;
    }
    if (!rig) {
        error = "follow needs --rig HOST:PORT (rigctld's address) or --n1mm [PORT]";
        return false;
    }
    if (!SplitHostPort(*rig, options.rigHost, options.rigPort)) {
        error = "'" + *rig + "' is not HOST:PORT";
        return false;
    }
    return true;
}

bool ParseServe(const Scanned& scanned, Options& options, std::string& error) {
    options.command = Command::Serve;
    if (!NoArgument(scanned, error)) {
        return false;
    }
    if (scanned.listen) {
        options.listen = *scanned.listen;
    }
    std::string host;
    std::string port;
    if (!SplitHostPort(options.listen, host, port)) {
        error = "'" + options.listen + "' is not ADDRESS:PORT";
        return false;
    }
    if (options.cert.has_value() != options.key.has_value()) {
        error = "--cert and --key go together";
        return false;
    }
    return true;
}

const struct {
    const char* name;
    bool (*parse)(const Scanned&, Options&, std::string&);
} kCommands[] = {
    {"find", ParseFind},       {"ports", ParsePorts}, {"status", ParseStatus},
    {"select", ParseSelect},   {"map", ParseMap},     {"follow", ParseFollow},
    {"release", ParseRelease}, {"serve", ParseServe},
};

}  // namespace

bool ParseArgs(const std::vector<std::string>& args, Options& options, std::string& error) {
    Scanned scanned;
    if (!ScanArgs(args, options, scanned, error)) {
        return false;
    }
    if (scanned.help) {
        options.command = Command::Help;
        return true;
    }
    if (scanned.version) {
        options.command = Command::Version;
        return true;
    }
    if (options.names && options.names->empty()) {
        error = "--names needs a file";
        return false;
    }
    if (options.port && !ClientPort(options.port, error)) {
        return false;
    }
    if (scanned.words.empty()) {
        error = "no command (try --help)";
        return false;
    }
    if (!OptionsFitCommand(options, scanned, error)) {
        return false;
    }
    const std::string& command = scanned.words[0];
    for (const auto& entry : kCommands) {
        if (command == entry.name) {
            return entry.parse(scanned, options, error);
        }
    }
    error = "unknown command '" + command + "' (try --help)";
    return false;
}

}  // namespace ctl
