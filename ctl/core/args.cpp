/*
 * Turns the argument list into an Options in two passes. ScanArgs first sorts the arguments into
 * options and plain words without knowing the command; ParseArgs then finds the command's table
 * entry from the words, refuses options that entry does not take, and hands over to the entry's
 * own parse. Some option values go straight into Options, while others wait in Scanned as raw text
 * until a command's parse reads them. Each failure is a false return with the reason in error, and
 * Options may be partly filled by then. Antenna names are accepted by their form only while
 * parsing, and ApplyMapSettings looks them up when it is called again with the names.
 */
#include "args.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

#include "args_scan.h"
#include "command.h"
#include "names.h"
#include "port_scan.h"
#include "ports.h"
#include "utf8.h"

namespace ctl {

// Writes host and port while still checking, so after false they may hold part of the text.
// "[::1]:8073" gives host "::1" and port "8073".
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
    std::size_t colon;
    if (!text.empty() && text[0] == '[') {
        // The colon must directly follow the closing bracket. The brackets are dropped from host,
        // so "[]:80" leaves it empty and is refused by the common check below.
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        // Without brackets only one colon is allowed: in "::1:8073" nothing marks where the
        // address ends, so it is refused.
        if (colon == std::string::npos || text.find(':') != colon) {
            return false;
        }
        host = text.substr(0, colon);
    }
    port = text.substr(colon + 1);
    // The five-character limit also bounds n at 99999, so the sum below cannot overflow. Leading
    // zeros count towards it: "00080" passes, "000080" does not, and port keeps the text as typed.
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

namespace {

// A map set value that select would read as a name: not empty, and not digits (and blanks) only.
bool ReadsAsName(const std::string& value) {
    // Keeps a mistyped number from being taken for a name: "5", "12" and " 3 " are refused as
    // antennas, while "4 m" has a letter and goes on to the lookup.
    return !value.empty() && value.find_first_not_of("0123456789 \t") != std::string::npos &&
           value != "-" && value != "none";
}

// The antenna of one BAND=VALUE; -1 for a name left to be looked up (no names given), false
// with a reason when the value is none of 0 to 4, -, none or a name.
bool MapValue(const std::string& setting, const std::string& value, const AntennaNames* names,
              int& antenna, std::string& error) {
    // Exactly one character, so "04" is not antenna 4: it falls through to ReadsAsName, which
    // refuses it as digits only.
    if (value.size() == 1 && value[0] >= '0' && value[0] <= '4') {
        antenna = value[0] - '0';
        return true;
    }
    if (value == "-" || value == "none") {
        antenna = 0;
        return true;
    }
    if (!ReadsAsName(value)) {
        error = "'" + setting + "': the antenna is 1 to 4, or 0, - or none, or a name";
        return false;
    }
    // Set before the lookup because a null names ends the next expression at once. The -1 then
    // stays and tells ApplyMapSettings to leave the band alone.
    antenna = -1;
    return names == nullptr || AntennaByName(*names, value, antenna, error);
}

// The position in the text is the band index: "1100000002" gives the first two bands antenna 1,
// the last one antenna 2 and the rest none. The length is checked before the loop, so each index
// is in range, and a refused text leaves the map untouched.
bool ApplyMapDigits(SwitchMap& map, const std::string& digits, std::string& error) {
    const bool ok =
        digits.size() == kBandCount && digits.find_first_not_of("01234") == std::string::npos;
    if (!ok) {
        error = "'" + digits + "': ten digits 0 to 4 expected, one a band from 160M to 10M";
        return false;
    }
    for (int i = 0; i < kBandCount; ++i) {
        map.antenna[i] = digits[i] - '0';
    }
    return true;
}

}  // namespace

// All or nothing: the map changes only when every argument is good. A band named twice takes the
// later value.
bool ApplyMapSettings(SwitchMap& map, const std::vector<std::string>& args, std::string& error,
                      const AntennaNames* names) {
    if (args.empty()) {
        error = "map set needs ten digits or BAND=ANTENNA pairs";
        return false;
    }
    // The digits form must stand alone. Ten digits next to another argument go through the pair
    // loop, where the missing '=' refuses them.
    if (args.size() == 1 && args[0].find('=') == std::string::npos) {
        return ApplyMapDigits(map, args[0], error);
    }
    // Edits go into a copy, so an error in the third pair does not leave the first two applied.
    SwitchMap changed = map;
    for (const std::string& a : args) {
        const auto eq = a.find('=');
        // A missing '=' is folded into the unknown-band case. Past that check eq is a real
        // position, which the eq + 1 below relies on.
        const int band = eq == std::string::npos ? -1 : BandIndexFromName(a.substr(0, eq));
        if (band < 0) {
            error = "'" + a + "': BAND=ANTENNA expected, BAND one of 160M to 10M";
            return false;
        }
        int antenna = 0;
        if (!MapValue(a, a.substr(eq + 1), names, antenna, error)) {
            return false;
        }
        // A name not looked up yet arrives as -1. "20M=Beam" read without names therefore passes
        // and keeps the band's present antenna.
        if (antenna >= 0) {
            changed.antenna[band] = antenna;
        }
    }
    map = changed;
    return true;
}

// name is assigned before the checks and may hold a refused spelling after false, so callers use
// it only on true.
bool ClientPortOf(std::string_view given, std::string& name, std::string& error) {
    name = ClientPortName(given);
    // The messages quote this form rather than the raw argument, since the argument may hold the
    // very characters that are refused below.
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
    // TerminalText serves as the test here: a path that it would change is refused, not altered,
    // so the name that is kept is also the name that is printed.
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
    // port must hold a value, as it is dereferenced unchecked. The local name keeps a refused port
    // as the user gave it.
    std::string name;
    if (!ClientPortOf(*port, name, error)) {
        return false;
    }
    port = name;
    return true;
}

// --name VALUE or --name=VALUE; i moves past the value when it is the next argument.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& flag,
               std::optional<std::string>& into, std::string& error) {
    // The caller has already matched args[i] as the bare flag or as the flag with '='. The bare
    // form takes the next argument whatever it looks like, so "--port --json" makes "--json" the
    // port.
    if (args[i] == flag) {
        if (i + 1 >= args.size()) {
            error = flag + " needs a value";
            return false;
        }
        into = args[++i];
        return true;
    }
    // Skips the flag and its '=': for "--port=Com3" that is seven characters. "--port=" yields an
    // empty string, which still counts as given.
    into = args[i].substr(flag.size() + 1);
    return true;
}

// An option by its long name and its letter (0: none).
struct Flag {
    const char* name;
    char letter;
    // Points into the caller's Options or Scanned, so an entry is good only as long as those
    // objects.
    bool* into;
};
// An option given twice overwrites its value, so the last one wins. --from collects its values and
// is therefore handled apart from these tables.
struct Valued {
    const char* name;
    char letter;
    std::optional<std::string>* into;
};

// -jw, -p Com3, -pCom3, as getopt takes them: letters bundled, a value ending the bundle.
bool TakeLetters(const std::vector<std::string>& args, std::size_t& i, std::span<const Flag> flags,
                 std::span<const Valued> valued, std::string& error) {
    // Bound to this argument before i can move, so a keeps naming the bundle after a value is
    // taken from the next one.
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
        // The rest of the bundle is the value even where it could be read as letters: "-jpCom3"
        // sets json and port "Com3", while "-pj" makes "j" the port. Only when nothing is left is
        // the next argument used.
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

// words and wordAt grow together, so wordAt[n] is the argument index of words[n]. ParseService
// needs it to leave its own words out of what it passes on.
void AddWord(Scanned& scanned, const std::string& word, std::size_t at) {
    scanned.words.push_back(word);
    scanned.wordAt.push_back(at);
}

// The value a flag may have after it: --n1mm's port (a number, never an option), and
// --ha-discovery's prefix (anything but an option: serve takes no other word).
void TakeOptionalValue(const std::vector<std::string>& args, std::size_t& i, const bool* flag,
                       Options& options, Scanned& scanned) {
    // The flag is recognised by the address it sets, not by its name. i moves only when a value is
    // really taken, so otherwise the next argument is scanned as usual.
    const bool more = i + 1 < args.size();
    // In "--n1mm follow" the word is no number and remains the command, while "--n1mm 12060" takes
    // the port.
    if (flag == &scanned.n1mm && more && IsNumber(args[i + 1])) {
        scanned.n1mmPort = args[++i];
    }
    if (flag == &scanned.ha) {
        // The command has to come first: "serve --ha-discovery" uses the default prefix, but in
        // "--ha-discovery serve" the word becomes the prefix and is no longer a command.
        options.haDiscovery = more && args[i + 1].rfind('-', 0) != 0 ? args[++i] : "homeassistant";
    }
}

// One argument of the command line (and the value after it, when it takes one).
bool TakeArg(const std::vector<std::string>& args, std::size_t& i, std::span<const Flag> flags,
             std::span<const Valued> valued, Options& options, Scanned& scanned,
             std::string& error) {
    const std::string& a = args[i];
    const auto named = [&](const auto& entry) { return a == entry.name; };
    const auto namedOrWithValue = [&](const auto& entry) {
        // The '=' belongs to the match, so "--n1mm-listen=..." is not mistaken for "--n1mm" with a
        // value.
        return named(entry) || a.rfind(std::string(entry.name) + "=", 0) == 0;
    };
    const auto f = std::ranges::find_if(flags, named);
    const auto v = std::ranges::find_if(valued, namedOrWithValue);
    // Each --from adds a sender, where an entry in the tables would keep just the last.
    if (a == "--from" || a.rfind("--from=", 0) == 0) {
        std::optional<std::string> from;
        if (!TakeValue(args, i, "--from", from, error)) {
            return false;
        }
        scanned.from.push_back(*from);
    } else if (f != flags.end()) {
        *f->into = true;
        // A bare --n1mm or --ha-discovery is in both tables. Flags are tried before valued
        // options, so the bare form gets here with its optional value, and only the form with '='
        // reaches TakeValue.
        TakeOptionalValue(args, i, f->into, options, scanned);
    } else if (v != valued.end()) {
        if (!TakeValue(args, i, v->name, *v->into, error)) {
            return false;
        }
    } else if (a.rfind("--", 0) == 0) {
        // Also catches a flag given a value, such as "--json=1", and a bare "--", which does not
        // end the options here.
        error = "unknown option '" + a + "'";
        return false;
    } else if (a.size() > 1 && a[0] == '-') {
        if (!TakeLetters(args, i, flags, valued, error)) {
            return false;
        }
    } else {
        // A lone "-" and an empty argument end up here as words, since a bundle needs at least one
        // letter after the dash.
        AddWord(scanned, a, i);
    }
    return true;
}

// Options and words may be mixed in any order. The command is not known yet, so an option that it
// does not take is still stored here and refused later by OptionsFitCommand.
bool ScanArgs(const std::vector<std::string>& args, Options& options, Scanned& scanned,
              std::string& error) {
    const Flag flags[] = {
        {"--help", 'h', &scanned.help},
        {"--version", 'V', &scanned.version},
        {"--json", 'j', &options.json},
        {"--watch", 'w', &options.watch},
        {"--require-ptt", 0, &options.requirePtt},
        {"--n1mm", 0, &scanned.n1mm},
        {"--ha-discovery", 0, &scanned.ha},
        {"--ha-remove", 0, &options.haRemove},
        {"--list-commands", 0, &scanned.list},  // not in the help: for the tests
    };
    // --n1mm and --ha-discovery stand here as well as among the flags, for their form with '='.
    // Removing either entry would lose one way of writing the option.
    const Valued valued[] = {
        {"--port", 'p', &options.port},
        {"--rig", 0, &scanned.rig},
        {"--outside", 0, &scanned.outside},
        {"--n1mm", 0, &scanned.n1mmPort},
        {"--radio", 0, &scanned.radio},
        {"--listen", 0, &scanned.listen},
        {"--n1mm-listen", 0, &scanned.n1mmListen},
        {"--antenna", 0, &scanned.antenna},
        {"--antenna-codes", 0, &scanned.antennaCodes},
        {"--token-file", 0, &options.tokenFile},
        {"--cert", 0, &options.cert},
        {"--key", 0, &options.key},
        {"--names", 0, &options.names},
        {"--mqtt", 0, &options.mqtt},
        {"--mqtt-id", 0, &options.mqttId},
        {"--mqtt-credentials", 0, &options.mqttCredentials},
        {"--ha-discovery", 0, &options.haDiscovery},
    };
    // TakeArg advances i itself when it uses up a following value, so the loop's own step then
    // lands on the next unread argument.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!TakeArg(args, i, flags, valued, options, scanned, error)) {
            return false;
        }
    }
    return true;
}

// An option that only some commands take: its name, and whether the command line gives it.
struct CommandOption {
    // Several rows may share one bit: kTakesMqtt admits --mqtt and the four options that go with
    // it.
    Takes bit;
    const char* name;
    bool (*given)(const Options& options, const Scanned& scanned);
};

// The order decides which misplaced option is reported first and how CommandList prints them. An
// option without a row, such as --port or --names, is not refused for any command, so a new
// command-specific option needs a row here as well as in ScanArgs.
const CommandOption kCommandOptions[] = {
    {kTakesWatch, "--watch", [](const Options& o, const Scanned&) { return o.watch; }},
    {kTakesJson, "--json", [](const Options& o, const Scanned&) { return o.json; }},
    {kTakesRig, "--rig", [](const Options&, const Scanned& s) { return s.rig.has_value(); }},
    {kTakesOutside, "--outside",
     [](const Options&, const Scanned& s) { return s.outside.has_value(); }},
    {kTakesN1mm, "--n1mm",
     [](const Options&, const Scanned& s) { return s.n1mm || s.n1mmPort.has_value(); }},
    {kTakesRadio, "--radio", [](const Options&, const Scanned& s) { return s.radio.has_value(); }},
    {kTakesFrom, "--from", [](const Options&, const Scanned& s) { return !s.from.empty(); }},
    {kTakesListen, "--listen",
     [](const Options&, const Scanned& s) { return s.listen.has_value(); }},
    {kTakesN1mmListen, "--n1mm-listen",
     [](const Options&, const Scanned& s) { return s.n1mmListen.has_value(); }},
    {kTakesAntenna, "--antenna",
     [](const Options&, const Scanned& s) { return s.antenna.has_value(); }},
    {kTakesAntenna, "--antenna-codes",
     [](const Options&, const Scanned& s) { return s.antennaCodes.has_value(); }},
    {kTakesRequirePtt, "--require-ptt",
     [](const Options& o, const Scanned&) { return o.requirePtt; }},
    {kTakesTokenFile, "--token-file",
     [](const Options& o, const Scanned&) { return o.tokenFile.has_value(); }},
    {kTakesCert, "--cert", [](const Options& o, const Scanned&) { return o.cert.has_value(); }},
    {kTakesKey, "--key", [](const Options& o, const Scanned&) { return o.key.has_value(); }},
    {kTakesMqtt, "--mqtt", [](const Options& o, const Scanned&) { return o.mqtt.has_value(); }},
    {kTakesMqtt, "--mqtt-id",
     [](const Options& o, const Scanned&) { return o.mqttId.has_value(); }},
    {kTakesMqtt, "--mqtt-credentials",
     [](const Options& o, const Scanned&) { return o.mqttCredentials.has_value(); }},
    {kTakesMqtt, "--ha-discovery",
     [](const Options& o, const Scanned&) { return o.haDiscovery.has_value(); }},
    {kTakesMqtt, "--ha-remove", [](const Options& o, const Scanned&) { return o.haRemove; }},
};

// The options that belong to some commands only: none that the command (none: an unknown one)
// does not take.
bool OptionsFitCommand(unsigned takes, const Options& options, const Scanned& scanned,
                       std::string& error) {
    // Needs at least one word for the message. An unknown command has takes 0, so "foo --json" is
    // refused for --json before anything is said about foo.
    for (const CommandOption& option : kCommandOptions) {
        if ((takes & option.bit) == 0 && option.given(options, scanned)) {
            error = std::string(option.name) + " is not an option of " + scanned.words[0];
            return false;
        }
    }
    return true;
}

// The entry of the command line's first word, or of its first two ("map set"). A second word that
// no entry has ("map x") is still the two-word entry's, whose parse refuses it: the options of
// the command alone ("map -j") are not its.
const CommandEntry* FindCommand(std::span<const CommandEntry> commands,
                                const std::vector<std::string>& words) {
    const CommandEntry* found = nullptr;
    int best = 0;
    for (const CommandEntry& entry : commands) {
        const std::string_view name(entry.name);
        const std::size_t gap = name.find(' ');
        // For a one-word entry gap is npos and substr gives the whole name. Two-word entries are
        // skipped when only one word was typed, which also makes words[1] below valid.
        if (words[0] != name.substr(0, gap) ||
            (gap != std::string_view::npos && words.size() < 2)) {
            continue;
        }
        // For "map set", the entry "map" scores 1 and "map set" scores 3. For "map x" the scores
        // are 1 and 2, so the two-word entry still wins.
        const int fit = gap == std::string_view::npos      ? 1
                        : words[1] == name.substr(gap + 1) ? 3
                                                           : 2;
        // Strictly greater, so of equal fits the first in the table is kept.
        if (fit > best) {
            found = &entry;
            best = fit;
        }
    }
    return found;
}

// The options an entry takes (none: an unknown command), serve's among them where it passes them
// on.
unsigned TakesOf(std::span<const CommandEntry> commands, const CommandEntry* entry) {
    // An entry with kTakesServe borrows the bits of the serve entry, so an option added to serve
    // is accepted there without changing both.
    const CommandEntry* serve = FindCommand(commands, {"serve"});
    const unsigned takes = entry != nullptr ? entry->takes : 0;
    return (takes & kTakesServe) != 0 && serve != nullptr ? takes | serve->takes : takes;
}

bool NoArgument(const Scanned& scanned, std::string& error) {
    if (scanned.words.size() > 1) {
        error = scanned.words[0] + " takes no argument '" + scanned.words[1] + "'";
        return false;
    }
    return true;
}

}  // namespace

// The simplest form of an entry's parse: ParseArgs has already checked the options against the
// entry, so only the command and stray words are left.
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
    // One character only, so "12" and "5" pass on to the last branch and are refused as digits.
    // The keywords match in lower case only: "None" is read as a name.
    if (s.size() == 1 && s[0] >= '1' && s[0] <= '4') {
        options.selection = s[0] - '0';
    } else if (s == "none") {
        options.selection = 0;
    } else if (s == "band") {
        options.selection = -1;
    } else if (!s.empty() && s.find_first_not_of("0123456789 \t") != std::string::npos) {
        // selection keeps its default 0 here, which otherwise means none, so a non-empty
        // selectName has to be considered before selection.
        options.selectName = s;  // a name: the names are not loaded yet
    } else {
        error = "select takes one of 1, 2, 3, 4, none, band or a name; not '" + s + "'";
        return false;
    }
    return true;
}

bool ParseMap(const Scanned& scanned, Options& options, std::string& error) {
    const std::vector<std::string>& words = scanned.words;
    // Serves both the plain command and its "set" form; the words, not the entry, decide which
    // Command results.
    if (words.size() == 1) {
        options.command = Command::Map;
        return true;
    }
    if (words[1] != "set") {
        error = "map takes no argument '" + words[1] + "' (map set ...?)";
        return false;
    }
    options.command = Command::MapSet;
    // A bare "map set" leaves this list empty, and ApplyMapSettings then refuses it.
    options.mapSettings.assign(words.begin() + 2, words.end());
    // Checked here, before any port is looked for: the switch's own map only fills the bands
    // not named.
    SwitchMap scratch;
    // The scratch map is thrown away and only the verdict counts. No names are passed, so a
    // misspelt antenna name gets through here and is refused once the names are at hand.
    return ApplyMapSettings(scratch, options.mapSettings, error);
}

bool ParseRelease(const Scanned& scanned, Options& options, std::string& error) {
    options.command = Command::Release;
    // The comparison is true when the port is given both as a word and with --port, or in neither
    // way. Exactly one of the two must be present.
    if (scanned.words.size() > 2 || (scanned.words.size() == 2) == options.port.has_value()) {
        error = "release takes one port: release ComN";
        return false;
    }
    if (scanned.words.size() == 2) {
        options.port = scanned.words[1];
    }
    // A port from --port has already been through ClientPort in ParseArgs, so this is its second
    // pass: the client's own spelling must be accepted as input again.
    return ClientPort(options.port, error);
}

bool ParseFollow(const Scanned& scanned, Options& options, std::string& error) {
    options.command = Command::Follow;
    if (!NoArgument(scanned, error)) {
        return false;
    }
    // The n1mmPort test covers "--n1mm=PORT", which fills the value without setting the n1mm flag.
    if (!scanned.rig && !scanned.n1mm && !scanned.n1mmPort) {
        error = "follow needs --rig HOST:PORT (rigctld's address) or --n1mm [PORT]";
        return false;
    }
    return ParseRadio(scanned, options, error);
}

bool ParseServe(const Scanned& scanned, Options& options, std::string& error) {
    options.command = Command::Serve;
    if (!NoArgument(scanned, error)) {
        return false;
    }
    // Without --listen the default from Options stays and goes through the same checks below.
    if (scanned.listen) {
        options.listen = *scanned.listen;
    }
    std::string host;
    std::string port;
    // Checked for presence, not content: any of these without a broker URL would have no effect,
    // so it is refused.
    if ((options.mqttId || options.mqttCredentials || options.haDiscovery || options.haRemove) &&
        !options.mqtt) {
        error = "--mqtt-id, --mqtt-credentials and --ha-* go with --mqtt URL";
        return false;
    }
    // "none" is an address only together with --mqtt. Alone it goes to SplitHostPort, which
    // refuses it for having no colon.
    const bool none = options.listen == "none" && options.mqtt;
    // The split parts are discarded; options.listen remains the text as given.
    if (!none && !SplitHostPort(options.listen, host, port)) {
        error = "'" + options.listen + "' is not ADDRESS:PORT";
        return false;
    }
    // True when just one of the pair is present; both or neither pass.
    if (options.cert.has_value() != options.key.has_value()) {
        error = "--cert and --key go together";
        return false;
    }
    return ParseRadio(scanned, options, error);
}

// service install|run [serve options], checked by serve's own parse; service remove|status.
bool ParseService(const Scanned& scanned, Options& options, std::string& error) {
    const std::vector<std::string>& words = scanned.words;
    constexpr std::string_view kActions[] = {"install", "remove", "status", "run"};
    if (words.size() < 2 || std::ranges::find(kActions, words[1]) == std::end(kActions)) {
        error = "service takes install [serve options], remove or status";
        return false;
    }
    options.service = words[1];
    // The two command words are left out by position, not by text. In "service install --names
    // service" the last argument is kept, and options written before the command words are passed
    // on too.
    for (std::size_t i = 0; i < scanned.args->size(); ++i) {
        if (i != scanned.wordAt[0] && i != scanned.wordAt[1]) {
            options.serveArgs.push_back((*scanned.args)[i]);
        }
    }
    // A copy with the words shifted by one, so that serve's parse sees its own name first:
    // "service install x" becomes "serve x" and is refused like any stray argument.
    Scanned serve = scanned;
    serve.words.assign(words.begin() + 1, words.end());
    serve.words[0] = "serve";
    const bool takesNone = options.service == "remove" || options.service == "status";
    if (takesNone && !options.serveArgs.empty()) {
        error = "service " + options.service + " takes no option or argument";
    }
    // remove and status skip serve's checks and pass only with nothing besides their two words,
    // options such as --port included.
    const bool parsed = takesNone ? options.serveArgs.empty() : ParseServe(serve, options, error);
    // Must come after ParseServe, which sets the command to Serve.
    options.command = Command::Service;
    return parsed;
}

// On success options.entry points into commands, so the table must outlive options. Help, version
// and list return before an entry is set.
bool ParseArgs(std::span<const CommandEntry> commands, const std::vector<std::string>& args,
               Options& options, std::string& error) {
    Scanned scanned;
    // Only a pointer is kept: ParseService reads the original arguments through it, so args must
    // stay unchanged until the parse returns.
    scanned.args = &args;
    if (!ScanArgs(args, options, scanned, error)) {
        return false;
    }
    // Help, version and list need no command and win in that order. They come after the scan, so
    // "--help --bogus" still fails, but before the port check, so a bad --port does not block the
    // help.
    if (scanned.help) {
        options.command = Command::Help;
        return true;
    }
    if (scanned.version) {
        options.command = Command::Version;
        return true;
    }
    if (scanned.list) {
        options.command = Command::List;
        return true;
    }
    if (options.names && options.names->empty()) {
        error = "--names needs a file";
        return false;
    }
    if (options.port && !ClientPort(options.port, error)) {
        return false;
    }
    // FindCommand and OptionsFitCommand both read words[0], so this check has to stay ahead of
    // them.
    if (scanned.words.empty()) {
        error = "no command (try --help)";
        return false;
    }
    const CommandEntry* entry = FindCommand(commands, scanned.words);
    // Runs while entry may still be null, which TakesOf counts as taking no options.
    if (!OptionsFitCommand(TakesOf(commands, entry), options, scanned, error)) {
        return false;
    }
    if (entry == nullptr) {
        error = "unknown command '" + scanned.words[0] + "' (try --help)";
        return false;
    }
    options.entry = entry;
    return entry->parse(scanned, options, error);
}

// Writes one line for each entry: the name, a tab, then its options separated by spaces. It uses
// the same TakesOf and option table as the check in ParseArgs, so the list agrees with what is
// accepted.
std::string CommandList(std::span<const CommandEntry> commands) {
    std::string list;
    for (const CommandEntry& entry : commands) {
        list += entry.name;
        // The tab is written with the first option only, so an entry without options is just its
        // name.
        const char* gap = "\t";
        const unsigned takes = TakesOf(commands, &entry);
        for (const CommandOption& option : kCommandOptions) {
            if ((takes & option.bit) != 0) {
                list += std::string(gap) + option.name;
                gap = " ";
            }
        }
        list += "\n";
    }
    return list;
}

}  // namespace ctl
