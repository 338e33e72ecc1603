// What a command needs, got ready before it runs: the antenna names, then its port.
#include <cstdlib>
#include <optional>
#include <string>

#include "client.h"
#include "names.h"
#include "port_scan.h"
#include "table.h"

namespace ctl {
namespace {

// --port, else QUORVAN_PORT; none when neither is given. A QUORVAN_PORT that names no port is
// said and leaves `bad` set.
std::optional<std::string> GivenPort(const Options& options, bool& bad) {
    bad = false;
    if (options.port) {
        return options.port;  // spelt as the client spells it by ParseArgs
    }
    if (const char* env = std::getenv("QUORVAN_PORT"); env != nullptr && *env != '\0') {
        std::string name;
        std::string why;
        if (!ClientPortOf(env, name, why)) {
            Fail("", "QUORVAN_PORT=" + why);
            bad = true;
            return std::nullopt;
        }
        return name;
    }
    return std::nullopt;
}

// The port found by the scan; none when there is none (already said).
std::optional<std::string> ScanForSwitch(int& exitCode) {
    std::string why;
    bool busy = false;
    auto found = FindSwitch(why, busy, ScanNotice::OnTerminal);
    if (!found) {
        Fail("", why);
        exitCode = busy ? kExitPort : kExitNoSwitch;
    }
    return found;
}

// --port, else QUORVAN_PORT, else the port found by the scan; none when none (already said).
std::optional<std::string> ChoosePort(const Options& options, int& exitCode) {
    bool bad = false;
    auto given = GivenPort(options, bad);
    if (bad) {
        exitCode = kExitUsage;
        return std::nullopt;
    }
    return given ? given : ScanForSwitch(exitCode);
}

// The antenna names, select NAME made a number and map set's names looked up; false when any
// failed (said).
bool LoadNames(Options& options, AntennaNames& names) {
    std::string error;
    SwitchMap scratch;
    if (!LoadAntennaNames(options.names, names, error) ||
        (!options.selectName.empty() &&
         !AntennaByName(names, options.selectName, options.selection, error)) ||
        (options.command == Command::MapSet &&
         !ApplyMapSettings(scratch, options.mapSettings, error, &names))) {
        Fail("", error);
        return false;
    }
    return true;
}

}  // namespace

int Prepare(Options& options, Given& given) {
    const unsigned needs = options.entry->needs;
    if ((needs & kNeedsNames) != 0 && !LoadNames(options, given.names)) {
        return kExitUsage;  // before any port is touched
    }
    int exitCode = kExitOk;
    if ((needs & kNeedsGivenPort) != 0) {
        bool bad = false;
        given.port = GivenPort(options, bad);
        exitCode = bad ? kExitUsage : kExitOk;
    } else if ((needs & kNeedsPort) != 0) {
        given.port = ChoosePort(options, exitCode);
        if (given.port) {
            SetMessagePort(*given.port);
        }
    } else if ((needs & kNeedsScan) != 0) {
        given.port = ScanForSwitch(exitCode);
    }
    return exitCode;
}

int RunCommand(Options& options, char** argv) {
    Given given;
    given.argv = argv;
    if ((options.entry->needs & kNeedsStation) != 0) {
        return options.entry->run(options, given);
    }
    const int failed = Prepare(options, given);
    return failed != kExitOk ? failed : options.entry->run(options, given);
}

}  // namespace ctl
