/*
 * Turns the command line into an Options value, or into one error text for the user. ParseArgs
 * first sorts the arguments into options and plain words, then settles help and version, checks
 * the port name, and takes the first word as the command and the rest as its arguments. PortNumber
 * and SplitHostPort do the detailed checks for it; they refuse by return value and print nothing.
 * Options is filled while parsing goes on, so after a false return it may be half set.
 */
#include "args.h"

namespace ctl {

// The figures are plain text that repeats the code: 16 is the bound in PortNumber, the 2 seconds
// are kBusyWaitMs in client.cpp. A change there has to be made here by hand.
const char* const kHelpText =
    "usage: quorvan-ctl [--port ComN] COMMAND [ARGS]\n"
    "\n"
    "Operates the Quorvan antenna switch from the command line.\n"
    "\n"
    "commands:\n"
    "  find                       print the port the switch answers on (Com1 to Com16)\n"
    "  status [--json] [--watch]  band, power, on/off, active antenna and mode; --watch polls\n"
    "                             every 500 ms and prints each change until interrupted\n"
    "  select 1|2|3|4|none|band   connect an antenna, none, or hand over to band control\n"
    "  map [--json]               the band map (a line per band, - for none) and the mode\n"
    "  map set BAND=N ...         store antennas for the bands named (160M=1 80M=- ...); the\n"
    "  map set DDDDDDDDDD         others keep theirs; or all ten, 160M first, 0 for none;\n"
    "                             prints what the switch then holds\n"
    "  follow --rig HOST:PORT [--outside keep|none]\n"
    "                             select the antenna the band map gives for the band the radio\n"
    "                             is on, read from Hamlib's rigctld; never while transmitting\n"
    "\n"
    "The port: --port ComN, else $QUORVAN_PORT, else the first port on which the switch\n"
    "answers. Com1-Com8 are /dev/ttyUSB0-7, Com9-Com12 /dev/ttyACM0-3, Com13-Com16\n"
    "/dev/ttyS0-3; with QUORVAN_PORT_DIR set, ComN is $QUORVAN_PORT_DIR/comN.\n"
    "A port that another program holds is waited for up to 2 seconds.\n"
    "\n"
    "QUORVAN_TRACE=FILE appends a line per exchange with the switch to FILE (time, port,\n"
    "bytes sent and received, how it ended, milliseconds).\n"
    "\n"
    "exit codes: 0 done; 2 usage; 3 no switch found; 4 port busy or not openable;\n"
    "5 no answer or a wrong answer from the switch.\n";

// Gives 1 to 16, or 0 for what is no port name, so callers test for 0. COM7 and com7 give 7; Com0,
// Com07 and Com17 give 0.
int PortNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 5) {
        return 0;
    }
    for (int i = 0; i < 3; ++i) {
        // Setting bit 0x20 folds ASCII capitals: 'C' is 0x43 and becomes 0x63, 'c'.
        const char c = static_cast<char>(name[i] | 0x20);
        if (c != "com"[i]) {
            return 0;
        }
    }
    const std::string digits = name.substr(3);
    if (digits[0] < '1' || digits[0] > '9') {
        return 0;
    }
    int n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return 0;
        }
        // The length check lets at most two digits through, so n stays at 99 or below.
        n = n * 10 + (c - '0');
    }
    return n <= 16 ? n : 0;
}

// Expects a name that PortNumber accepts: COM7 becomes Com7, but a refused name would come out as
// Com0.
std::string CanonicalPortName(const std::string& name) {
    return "Com" + std::to_string(PortNumber(name));
}

// The port stays text, leading zeros included. host and port may have been written even when the
// result is false.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
    std::size_t colon;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        // For [::1]:4532 the bracket closes at index 4: three characters from index 1 give ::1,
        // and the colon is at 5.
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        // Without brackets there must be exactly one colon; ::1:4532 is refused, as nothing marks
        // where the address ends.
        if (colon == std::string::npos || text.find(':') != colon) {
            return false;
        }
        host = text.substr(0, colon);
    }
    port = text.substr(colon + 1);
    if (host.empty() || port.empty() || port.size() > 5) {
        return false;
    }
    // Five digits at most keep n within 99999, which fits a long; 0 and 65536 fail the range test
    // at the end.
    long n = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 65535;
}

bool ParseArgs(const std::vector<std::string>& args, Options& options, std::string& error) {
    std::vector<std::string> words;
    std::optional<std::string> rig;
    std::optional<std::string> outside;
    bool help = false;
    bool version = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // --name VALUE or --name=VALUE
        const auto value = [&](const char* name, std::optional<std::string>& into) {
            const std::string flag = name;
            if (a == flag) {
                if (i + 1 >= args.size()) {
                    error = flag + " needs a value";
                    return false;
                }
                // Stepping i makes the loop skip the value. The next argument is taken whatever it
                // looks like: --port --json makes --json the port name, which the port check
                // refuses.
                into = args[++i];
                return true;
            }
            // For --port=Com3 the flag has 6 characters, so the value starts at index 7. --port=
            // gives an empty value that still counts as given.
            into = a.substr(flag.size() + 1);
            return true;
        };
        const auto is = [&](const char* name) {
            const std::string flag = name;
            // The '=' belongs to the prefix, so --portal is not taken for --port.
            return a == flag || a.rfind(flag + "=", 0) == 0;
        };
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version" || a == "-V") {
            version = true;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--watch") {
            options.watch = true;
        } else if (is("--port")) {
            if (!value("--port", options.port)) {
                return false;
            }
        } else if (is("--rig")) {
            if (!value("--rig", rig)) {
                return false;
            }
        } else if (is("--outside")) {
            if (!value("--outside", outside)) {
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // -1 ends here too; a lone - or an empty argument goes on as a word.
            error = "unknown option '" + a + "'";
            return false;
        } else {
            words.push_back(a);
        }
    }
    // Settled before the port and the command are checked, so --help works with no command or a
    // bad port name. An unknown option has already failed in the loop.
    if (help) {
        options.command = Command::Help;
        return true;
    }
    if (version) {
        options.command = Command::Version;
        return true;
    }
    if (options.port && PortNumber(*options.port) == 0) {
        error = "'" + *options.port + "' is no port: Com1 to Com16";
        return false;
    }
    if (words.empty()) {
        error = "no command (try --help)";
        return false;
    }
    const std::string command = words[0];
    const std::size_t extra = words.size() - 1;
    const auto noExtra = [&] {
        if (extra != 0) {
            error = command + " takes no argument '" + words[1] + "'";
            return false;
        }
        return true;
    };
    const auto only = [&](bool ok, const char* what) {
        if (!ok) {
            error = std::string(what) + " is not an option of " + command;
        }
        return ok;
    };
    // Checked before the command is known to exist, so a misspelt command with --watch is told
    // about the option first. --json passes for map alone, not for map set.
    if (!only(!options.watch || command == "status", "--watch") ||
        !only(!options.json || command == "status" || (command == "map" && extra == 0), "--json") ||
        !only((!rig && !outside) || command == "follow", rig ? "--rig" : "--outside")) {
        return false;
    }
    if (command == "find") {
        options.command = Command::Find;
        return noExtra();
    }
    if (command == "status") {
        options.command = Command::Status;
        return noExtra();
    }
    if (command == "select") {
        options.command = Command::Select;
        if (extra != 1) {
            error = "select takes one of 1, 2, 3, 4, none, band";
            return false;
        }
        const std::string& s = words[1];
        if (s.size() == 1 && s[0] >= '1' && s[0] <= '4') {
            options.selection = s[0] - '0';
        } else if (s == "none") {
            options.selection = 0;
        } else if (s == "band") {
            // The three cases share one int: 1 to 4 an antenna, 0 none, -1 band control, which
            // SendSelect recognises by its sign.
            options.selection = -1;
        } else {
            error = "select takes one of 1, 2, 3, 4, none, band; not '" + s + "'";
            return false;
        }
        return true;
    }
    if (command == "map") {
        if (extra == 0) {
            options.command = Command::Map;
            return true;
        }
        if (words[1] != "set") {
            error = "map takes no argument '" + words[1] + "' (map set ...?)";
            return false;
        }
        options.command = Command::MapSet;
        // At least two words are there at this point, so begin() + 2 is at most end(); a bare map
        // set gives an empty list. What the settings say is not checked here.
        options.mapSettings.assign(words.begin() + 2, words.end());
        if (options.mapSettings.empty()) {
            error = "map set needs ten digits or BAND=ANTENNA pairs";
            return false;
        }
        return true;
    }
    if (command == "follow") {
        options.command = Command::Follow;
        if (!noExtra()) {
            return false;
        }
        if (!rig) {
            error = "follow needs --rig HOST:PORT (rigctld's address)";
            return false;
        }
        if (!SplitHostPort(*rig, options.rigHost, options.rigPort)) {
            error = "'" + *rig + "' is not HOST:PORT";
            return false;
        }
        if (outside && *outside != "keep" && *outside != "none") {
            error = "--outside takes keep or none";
            return false;
        }
        // Without --outside this is false, the same as keep.
        options.outsideNone = outside && *outside == "none";
        return true;
    }
    error = "unknown command '" + command + "' (try --help)";
    return false;
}

}  // namespace ctl
