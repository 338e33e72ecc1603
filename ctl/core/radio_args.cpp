// The options of the radio followed, for follow and for serve: rigctld's address, or the
// logger's packets and what of them is believed.
#include <map>
#include <string>

#include "args_scan.h"

namespace ctl {
namespace {

// "192.168.1.20": four numbers 0 to 255, as a sender's address is written.
bool IsIPv4(const std::string& s) {
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The last number runs to the end of the text, so in "1.2.3.4.5" it is "4.5", which is no
        // number; "1.2.3" fails earlier for want of a third dot.
        const std::size_t end = part < 3 ? s.find('.', start) : s.size();
        if (end == std::string::npos) {
            return false;
        }
        const std::string number = s.substr(start, end - start);
        // Digits and length are checked before std::stoi, which throws on text without digits and
        // on overflow. A leading zero is refused, so "010" fails while "0" passes.
        if (!IsNumber(number) || number.size() > 3 || std::stoi(number) > 255 ||
            (number.size() > 1 && number[0] == '0')) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// --antenna-codes CODE=N,...: N 1 to 4 or none; a code once only. The codes given replace the
// logger's 1 to 4 of the default, the others stay.
bool ParseAntennaCodes(const std::string& text, std::map<int, int>& antennas, std::string& error) {
    const std::string most = std::to_string(kMostLoggerAntenna);
    // Collected apart from `antennas`, so a bad pair leaves the defaults as they were.
    std::map<int, int> given;
    std::size_t start = 0;
    // With <= a trailing comma still gives one last, empty pair, which is refused: "0=1," has size
    // 4, and the second turn starts at 4. For "0=1" the start moves to 4, past size 3, and the
    // loop ends.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string pair = text.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        // Without '=' the code is the whole pair and the antenna stays empty, which the check
        // below refuses.
        const std::string code = pair.substr(0, eq);
        const std::string antenna = eq == std::string::npos ? "" : pair.substr(eq + 1);
        // The length test keeps std::stoi from overflowing on a long run of digits.
        if (!IsNumber(code) || code.size() > most.size() || std::stoi(code) > kMostLoggerAntenna ||
            !(antenna == "none" ||
              (antenna.size() == 1 && antenna[0] >= '1' && antenna[0] <= '4'))) {
            error = "--antenna-codes takes CODE=N pairs, CODE 0 to " + most;
            error += " and N 1 to 4 or none (0=1,5=2), not '" + pair + "'";
            return false;
        }
        // The key is the code's number, and emplace leaves an entry that exists alone, which tells
        // a repeat. "none" is kept as 0: "5=none" stores 5 with 0.
        if (!given.emplace(std::stoi(code), antenna == "none" ? 0 : antenna[0] - '0').second) {
            error = "--antenna-codes gives " + code + " twice";
            return false;
        }
        start = end + 1;
    }
    for (const auto& [code, antenna] : given) {
        antennas[code] = antenna;
    }
    return true;
}

// follow --n1mm's --antenna logger|map and --antenna-codes.
bool ParseLoggerAntenna(const Scanned& scanned, Options& options, std::string& error) {
    if (scanned.antenna && *scanned.antenna != "logger" && *scanned.antenna != "map") {
        error = "--antenna takes logger or map";
        return false;
    }
    // An option not given equals no string, so leaving out --antenna means the same as map.
    options.antennaFromLogger = scanned.antenna == "logger";
    if (scanned.antennaCodes && !options.antennaFromLogger) {
        error = "--antenna-codes goes with --antenna logger";
        return false;
    }
    return !scanned.antennaCodes ||
           ParseAntennaCodes(*scanned.antennaCodes, options.loggerAntennas, error);
}

// The UDP address option's name: follow's --listen; serve's own --listen is its HTTP address.
const char* UdpListenName(const Options& options) {
    return options.command == Command::Serve ? "--n1mm-listen" : "--listen";
}

// The reference points into `scanned`, which must outlive it.
const std::optional<std::string>& UdpListen(const Scanned& scanned, const Options& options) {
    return options.command == Command::Serve ? scanned.n1mmListen : scanned.listen;
}

// follow --n1mm [PORT] [--listen ADDR] [--radio N] [--from ADDR]: the logging program's packets.
bool ParseN1mm(const Scanned& scanned, Options& options, std::string& error) {
    // --n1mm without a port listens on 12060.
    const std::string port = scanned.n1mmPort.value_or("12060");
    // Five digits at most keep std::stol in range; 70000 gets through that test and is refused by
    // the last one.
    if (!IsNumber(port) || port.size() > 5 || std::stol(port) < 1 || std::stol(port) > 65535) {
        error = "--n1mm takes a UDP port 1 to 65535, not '" + port + "'";
        return false;
    }
    options.n1mmPort = port;
    const std::optional<std::string>& listen = UdpListen(scanned, options);
    // An empty listenAddress stands for no option given, so an address given as empty text has to
    // be refused below.
    options.listenAddress = listen.value_or("");
    if (listen && listen->empty()) {
        error = std::string(UdpListenName(options)) + " needs an address";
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
    // All addresses are checked before any is stored. With no --from the stored list is empty.
    for (const std::string& from : scanned.from) {
        if (!IsIPv4(from)) {
            error = "--from takes a numeric IPv4 address (192.168.1.20), not '" + from + "'";
            return false;
        }
    }
    options.from = scanned.from;
    return ParseLoggerAntenna(scanned, options, error);
}

}  // namespace

// Reads options.command and options.requirePtt, so the caller sets both first. Conflicts are
// refused before any value is parsed, and on false the options may be partly filled in.
bool ParseRadio(const Scanned& scanned, Options& options, std::string& error) {
    const std::optional<std::string>& rig = scanned.rig;
    const std::optional<std::string>& outside = scanned.outside;
    // A port alone is enough to choose the logger.
    const bool n1mm = scanned.n1mm || scanned.n1mmPort;
    if (rig && n1mm) {
        error = scanned.words[0] + " takes --rig or --n1mm, not both";
        return false;
    }
    if (outside && *outside != "keep" && *outside != "none") {
        error = "--outside takes keep or none";
        return false;
    }
    // "keep" and no --outside both give false; what was actually typed has to be asked of
    // `scanned`.
    options.outsideNone = outside && *outside == "none";
    if (n1mm) {
        return ParseN1mm(scanned, options, error);
    }
    // For serve this looks at --n1mm-listen, so its own --listen is not refused here.
    const bool listen = UdpListen(scanned, options).has_value();
    if (listen || scanned.radio || !scanned.from.empty() || scanned.antenna ||
        scanned.antennaCodes) {
        // Names the first option found in this order: with --radio and --from both given, the line
        // says --radio.
        error = std::string(listen                  ? UdpListenName(options)
                            : scanned.radio         ? "--radio"
                            : !scanned.from.empty() ? "--from"
                            : scanned.antenna       ? "--antenna"
                                                    : "--antenna-codes") +
                " goes with --n1mm";
        return false;
    }
    if (!rig) {
        // serve without a radio: only --outside and --require-ptt were given
        error = options.outsideNone || scanned.outside || options.requirePtt
                    ? "--outside and --require-ptt go with --rig or --n1mm"
                    : "";
        // With no radio and none of its options the text is empty, and the parse succeeds.
        return error.empty();
    }
    if (!SplitHostPort(*rig, options.rigHost, options.rigPort)) {
        error = "'" + *rig + "' is not HOST:PORT";
        return false;
    }
    return true;
}

}  // namespace ctl
