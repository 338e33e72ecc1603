// The commands that steer a running quorvan-switch-sim: its band, its faults, unplugging, and
// what it holds. One table for the dispatch and the help.
#include "sim_commands.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <span>
#include <sstream>
#include <string_view>
#include <vector>

#include "sim_words.h"

namespace {

using simtool::Hex;
using simtool::ParseHexByte;
using simtool::ParseInt;
using simtool::ParseOnOff;

// One command line as its handler sees it.
struct Call {
    sim::SimulatedSwitch& sw;
    std::string_view name;
    // Views the words that Execute split, so it must not be kept after the handler returns.
    std::span<const std::string> args;
    // Refers to the caller's flag, so a handler can end the serving loop.
    bool& quit;

    // Gives an empty view when the argument is missing. Execute doesn't reject a missing argument,
    // so each handler that needs one has to.
    std::string_view Arg() const { return args.empty() ? std::string_view() : args[0]; }
};

enum class Takes { Nothing, OneArgument, Arguments };

struct Command {
    std::string_view name;
    std::string_view syntax;  // as help shows it
    Takes takes;
    std::string (*run)(Call&);
};

// One handler for all the on/off faults: the member pointer in the template argument picks the
// field, and each instantiation is a plain function that fits Command::run. The faults are read,
// changed in one field and written back, so the others keep their values.
template <bool sim::Faults::*field>
std::string SetOnOff(Call& c) {
    const auto v = ParseOnOff(c.Arg());
    if (!v) {
        return "error: " + std::string(c.name) + " takes on or off";
    }
    sim::Faults f = c.sw.GetFaults();
    f.*field = *v;
    c.sw.SetFaults(f);
    return "ok " + std::string(c.name) + (*v ? " on" : " off");
}

std::string SetBand(Call& c) {
    const auto n = ParseInt(c.Arg(), 0, 15);
    if (!n) {
        return "error: band takes 0 to 15";
    }
    c.sw.SetBand(static_cast<std::uint8_t>(*n));
    return "ok band " + std::to_string(*n);
}

std::string SetAnswer(Call& c) {
    sim::Faults f = c.sw.GetFaults();
    if (c.Arg() == "all") {
        // -1 lies outside the range a user can type, 0 to 8, so "all" can't be confused with a
        // count.
        f.answerBytes = -1;
        c.sw.SetFaults(f);
        return "ok answer all";
    }
    const auto n = ParseInt(c.Arg(), 0, 8);
    if (!n) {
        return "error: answer takes 0 to 8 or all";
    }
    f.answerBytes = static_cast<int>(*n);
    c.sw.SetFaults(f);
    return "ok answer " + std::to_string(*n);
}

std::string SetDelay(Call& c) {
    const auto n = ParseInt(c.Arg(), 0, 600000);
    if (!n) {
        return "error: delay takes 0 to 600000 ms";
    }
    sim::Faults f = c.sw.GetFaults();
    f.delayMs = static_cast<int>(*n);
    c.sw.SetFaults(f);
    return "ok delay " + std::to_string(*n);
}

std::string SetStatus(Call& c) {
    sim::Faults f = c.sw.GetFaults();
    if (c.Arg() == "auto") {
        f.statusOverride.reset();
        c.sw.SetFaults(f);
        return "ok status auto";
    }
    const auto b = ParseHexByte(c.Arg());
    if (!b) {
        return "error: status takes a hex byte or auto";
    }
    f.statusOverride = *b;
    c.sw.SetFaults(f);
    return "ok status " + Hex(*b);
}

// All or nothing: the faults are written only after every word has parsed. "off" counts only when
// it is the sole argument.
std::string SetReply(Call& c) {
    sim::Faults f = c.sw.GetFaults();
    if (c.args.size() == 1 && c.Arg() == "off") {
        f.reply.reset();
        c.sw.SetFaults(f);
        return "ok reply off";
    }
    std::vector<std::uint8_t> bytes;
    for (const std::string& a : c.args) {
        const auto b = ParseHexByte(a);
        if (!b) {
            // Emptying the list sends a bad byte down the same error path as no arguments at all,
            // and drops the bytes already read.
            bytes.clear();
            break;
        }
        bytes.push_back(*b);
    }
    if (bytes.empty() || bytes.size() > 8) {
        return "error: reply takes 1 to 8 hex bytes or off";
    }
    f.reply = bytes;
    c.sw.SetFaults(f);
    std::string r = "ok reply";
    for (const std::uint8_t b : bytes) {
        r += ' ' + Hex(b);
    }
    return r;
}

std::string SetTrickle(Call& c) {
    // "off" is turned into 0, so "trickle off" and "trickle 0" do the same and both answer "ok
    // trickle off".
    const auto n = c.Arg() == "off" ? std::optional<long>(0) : ParseInt(c.Arg(), 0, 600000);
    if (!n) {
        return "error: trickle takes 0 to 600000 ms or off";
    }
    sim::Faults f = c.sw.GetFaults();
    f.byteGapMs = static_cast<int>(*n);
    c.sw.SetFaults(f);
    return *n == 0 ? "ok trickle off" : "ok trickle " + std::to_string(*n);
}

std::string VanishNext(Call& c) {
    sim::Faults f = c.sw.GetFaults();
    f.vanishOnNextFrame = true;
    c.sw.SetFaults(f);
    return "ok vanish-next";
}

std::string Unplug(Call& c) {
    c.sw.Unplug();
    return "ok unplugged";
}

std::string Replug(Call& c) {
    // A failed replug becomes an error reply. Uncaught, the exception would reach main's handler
    // and end the program.
    try {
        c.sw.Replug();
    } catch (const std::exception& e) {
        return std::string("error: cannot replug: ") + e.what();
    }
    return "ok replugged tty " + c.sw.TtyPath();
}

std::string ShowState(Call& c) {
    const sim::SwitchState s = c.sw.State();
    std::string r = "ok state map";
    for (const std::uint8_t b : s.packedMap) {
        r += ' ' + Hex(b);
    }
    r += " mode " + std::to_string(s.modeCode) + " band " + std::to_string(s.bandCode);
    return r;
}

std::string CountRequests(Call& c) {
    return "ok requests " + std::to_string(c.sw.RequestCount());
}

// Declared ahead because the table names Help while Help walks the table.
std::string Help(Call&);

std::string Quit(Call& c) {
    // Only sets the flag; the serving loop still prints this reply before it stops.
    c.quit = true;
    return "ok bye";
}

// In the order help lists them.
constexpr Command kCommands[] = {
    {"band", "band N (0-15)", Takes::OneArgument, SetBand},
    {"silent", "silent on|off", Takes::OneArgument, SetOnOff<&sim::Faults::silent>},
    {"frames-silent", "frames-silent on|off", Takes::OneArgument,
     SetOnOff<&sim::Faults::framesSilent>},
    {"answer", "answer N|all", Takes::OneArgument, SetAnswer},
    {"delay", "delay MS", Takes::OneArgument, SetDelay},
    {"paced", "paced on|off", Takes::OneArgument, SetOnOff<&sim::Faults::paced>},
    {"garbage", "garbage on|off", Takes::OneArgument, SetOnOff<&sim::Faults::garbage>},
    {"status-ff", "status-ff on|off", Takes::OneArgument, SetOnOff<&sim::Faults::statusFF>},
    {"status", "status XX|auto", Takes::OneArgument, SetStatus},
    {"reply", "reply XX XX ...|off", Takes::Arguments, SetReply},
    {"trickle", "trickle MS|off", Takes::OneArgument, SetTrickle},
    {"vanish-next", "vanish-next", Takes::Nothing, VanishNext},
    {"unplug", "unplug", Takes::Nothing, Unplug},
    {"replug", "replug", Takes::Nothing, Replug},
    {"state", "state", Takes::Nothing, ShowState},
    {"requests", "requests", Takes::Nothing, CountRequests},
    {"help", "help", Takes::Nothing, Help},
    {"quit", "quit", Takes::Nothing, Quit},
};

std::string Help(Call&) {
    std::string r = "ok commands:";
    for (const Command& c : kCommands) {
        // The address comparison recognises the first entry, which gets a space where the later
        // ones get a comma: "ok commands: band N (0-15), silent on|off" and so on.
        r += (&c == kCommands ? " " : ", ") + std::string(c.syntax);
    }
    return r;
}

}  // namespace

namespace simtool {

// Splits the line at whitespace, looks up the first word in the table, checks the number of
// arguments and runs the handler. Wrong input comes back as an "error:" line.
std::string Execute(sim::SimulatedSwitch& sw, const std::string& line, bool& quit) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(std::move(w));
    }
    const auto found =
        std::find_if(std::begin(kCommands), std::end(kCommands),
                     [&](const Command& c) { return !words.empty() && c.name == words[0]; });
    // An empty line matches no entry, so cmd is null for it as well as for an unknown word.
    const Command* cmd = found == std::end(kCommands) ? nullptr : found;
    const std::size_t args = words.empty() ? 0 : words.size() - 1;
    // Tested before the unknown-command case, so an unknown word with two arguments is reported as
    // having too many. A null cmd must be ruled out before its takes is read.
    if (args > 1 && !(cmd && cmd->takes == Takes::Arguments)) {
        return "error: too many arguments";
    }
    // A command that takes nothing but got one argument is reported as unknown: "help x" ends
    // here, while "help x y" already failed above.
    if (!cmd || (cmd->takes == Takes::Nothing && args > 0)) {
        return "error: unknown command '" + line + "' (try help)";
    }
    // Skipping the first word is valid because a non-null cmd means there is one. The name comes
    // from the table, and the words live until the handler has returned.
    Call call{sw, cmd->name, std::span<const std::string>(words).subspan(1), quit};
    return cmd->run(call);
}

}  // namespace simtool
