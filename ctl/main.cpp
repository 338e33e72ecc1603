// quorvan-ctl: the switch from the command line, for scripts and for the antenna that follows
// the radio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "client.h"
#include "names.h"
#include "port_scan.h"
#include "ports.h"
#include "release.h"
#include "serve.h"
#include "switch_poll.h"

#ifndef QUORVAN_VERSION
#error QUORVAN_VERSION must be defined by the build
#endif

namespace {

using namespace ctl;

// --port, else QUORVAN_PORT; none when neither is given. A QUORVAN_PORT that names no port is
// said and leaves `bad` set.
std::optional<std::string> GivenPort(const Options& options, bool& bad) {
    bad = false;
    if (options.port) {
        return options.port;  // spelt as the client spells it by ParseArgs
    }
    if (const char* env = std::getenv("QUORVAN_PORT"); env != nullptr && *env != '\0') {
        std::string name = ClientPortName(env);
        if (name.empty()) {
            Fail("", std::string("QUORVAN_PORT='") + env + "' is no port: " + ClientPortsText());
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
    auto found = FindSwitch(why, busy);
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

int Select(const Options& options, const std::string& portName) {
    std::string why;
    switch (SendSelect(portName, options.selection, why)) {
        case Sent::Ok:
            return kExitOk;
        case Sent::NotOpened:
            Fail(portName, why);
            return ExitCodeOfOpenError();
        case Sent::NoAnswer:
        case Sent::NotSelected:
            Fail(portName, why);
            return kExitAnswer;
    }
    return kExitAnswer;
}

int Map(const Options& options, const std::string& portName, const AntennaNames& names) {
    SwitchMap map;
    std::string why;
    const MapRead read = ReadMap(portName, map, why);
    if (read != MapRead::Ok) {
        Fail(portName, why);
        return read == MapRead::NotOpened ? ExitCodeOfOpenError() : kExitAnswer;
    }
    if (options.command == Command::Map) {
        WriteOut(options.json ? MapJson(map, portName, names) + "\n" : MapText(map, names));
        return kExitOk;
    }
    SwitchMap wanted = map;
    ApplyMapSettings(wanted, options.mapSettings, why);  // checked with the command line
    SwitchMap held;
    switch (StoreMap(portName, wanted, held, why)) {
        case MapStore::Ok:
            WriteOut(MapText(held, names));
            return kExitOk;
        case MapStore::NotOpened:
            Fail(portName, why);
            return ExitCodeOfOpenError();
        case MapStore::NotHeld:
            WriteOut(MapText(held, names));
            Fail(portName, why);
            return kExitAnswer;
        case MapStore::NoWholeAnswer:
            break;
    }
    Fail(portName, why);
    return kExitAnswer;
}

// follow looks for the switch itself, and again whenever it is gone.
int Follow(const Options& options, const AntennaNames& names) {
    bool bad = false;
    std::optional<std::string> port = GivenPort(options, bad);
    if (bad) {
        return kExitUsage;
    }
    WatchOutput();
    return RunFollow(options, std::move(port), names);
}

int Serve(const Options& options, const AntennaNames& names) {
    bool bad = false;
    std::optional<std::string> port = GivenPort(options, bad);
    return bad ? kExitUsage : RunServe(options, std::move(port), names);
}

int Find() {
    int exitCode = kExitOk;
    const auto found = ScanForSwitch(exitCode);
    if (!found) {
        return exitCode;
    }
    WriteOut(*found + "\n");
    return kExitOk;
}

// ports: the ports a scan tries whose device is there, with what the system says each is. None
// is no failure: an empty list, and a line on stderr that says so.
int Ports(const Options& options) {
    std::string text;
    std::string json;
    for (const PortInfo& p : SystemPorts()) {
        if (!p.present) {
            continue;
        }
        text += p.name + (p.description.empty() ? "" : " " + p.description) + "\n";
        json += std::string(json.empty() ? "" : ",") + "{\"name\":" + JsonString(p.name) +
                ",\"description\":" + JsonString(p.description) + "}";
    }
    if (options.json) {
        WriteOut("[" + json + "]\n");
    } else if (text.empty()) {
        Fail("", "no serial port present");
    } else {
        WriteOut(text);
    }
    return kExitOk;
}

// The commands that work on one port.
int OnPort(const Options& options, const AntennaNames& names) {
    int exitCode = kExitOk;
    const std::optional<std::string> port = ChoosePort(options, exitCode);
    if (!port) {
        return exitCode;
    }
    SetMessagePort(*port);
    switch (options.command) {
        case Command::Status:
            return RunStatus(options, *port, names);
        case Command::Select:
            return Select(options, *port);
        case Command::Map:
        case Command::MapSet:
            return Map(options, *port, names);
        default:
            return kExitUsage;
    }
}

bool UsesNames(Command command) {
    return command == Command::Status || command == Command::Select || command == Command::Map ||
           command == Command::MapSet || command == Command::Follow || command == Command::Serve;
}

// The antenna names, and select NAME made a number; false when either failed (said).
bool LoadNames(Options& options, AntennaNames& names) {
    std::string error;
    if (!LoadAntennaNames(options.names, names, error) ||
        (!options.selectName.empty() &&
         !AntennaByName(names, options.selectName, options.selection, error))) {
        Fail("", error);
        return false;
    }
    return true;
}

int Run(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    if (!ParseArgs(args, options, error)) {
        Fail("", error);
        return kExitUsage;
    }
    if (options.command == Command::Help) {
        WriteOut(kHelpText);
        return kExitOk;
    }
    if (options.command == Command::Version) {
        WriteOut("quorvan-ctl " QUORVAN_VERSION "\n");
        return kExitOk;
    }
    RouteDeviceMessages();
    AntennaNames names;
    if (UsesNames(options.command) && !LoadNames(options, names)) {
        return kExitUsage;  // before any port is touched
    }
    switch (options.command) {
        case Command::Follow:
            return Follow(options, names);
        case Command::Find:
            return Find();
        case Command::Ports:
            return Ports(options);
        case Command::Serve:
            return Serve(options, names);
        case Command::Release:
            return Release(*options.port);
        default:
            return OnPort(options, names);
    }
}

}  // namespace

int main(int argc, char** argv) {
    InstallEndingHandlers();
    GuardStandardStreams();
    return FinishOutput(Run(std::vector<std::string>(argv + 1, argv + argc)));
}
