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

#ifndef QUORVAN_VERSION
#error QUORVAN_VERSION must be defined by the build
#endif

namespace {

using namespace ctl;

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// --port, else QUORVAN_PORT; none when neither is given. A QUORVAN_PORT that names no port is
// said and leaves `bad` set.
std::optional<std::string> GivenPort(const Options& options, bool& bad) {
    bad = false;
    if (options.port) {
        return CanonicalPortName(*options.port);
    }
    if (const char* env = std::getenv("QUORVAN_PORT"); env != nullptr && *env != '\0') {
        if (PortNumber(env) == 0) {
            Fail("", std::string("QUORVAN_PORT='") + env + "' is no port: " + PortRangeText());
            bad = true;
            return std::nullopt;
        }
        return CanonicalPortName(env);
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

int Status(const Options& options, const std::string& portName) {
    StatusView view;
    std::string printed;
    bool first = true;
    std::string lastWhy;
    do {
        const auto tick = std::chrono::steady_clock::now();
        CComPort port{CString(portName.c_str())};
        std::string why;
        if (OpenPort(port, why, !options.watch)) {
            const StatusByte s = port.QueryStatus();
            port.Close();
            if (s == NO_REPLY && !options.watch) {
                Fail(portName, "no answer from the switch");
                return kExitAnswer;
            }
            ApplyStatus(view, s);
            lastWhy.clear();
        } else if (!options.watch) {
            Fail(portName, why);
            return ExitCodeOfOpenError();
        } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            // A port that no longer exists is a switch that is gone.
            ApplyStatus(view, NO_REPLY);
        } else if (why != lastWhy && GetLastError() != ERROR_SHARING_VIOLATION) {
            // Held for an exchange is the window at work: that tick just goes without.
            Fail(portName, why);
            lastWhy = why;
        }
        const std::string line = options.json ? StatusJson(view, portName) : StatusLine(view);
        if (first || line != printed) {
            Print(line + "\n");
            printed = line;
            first = false;
        }
        if (options.watch) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - tick)
                                     .count();
            SleepFor(static_cast<int>(std::max<long long>(0, 500 - elapsed)));
        }
    } while (options.watch && !g_stop);
    return kExitOk;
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

int Map(const Options& options, const std::string& portName) {
    SwitchMap map;
    std::string why;
    const MapRead read = ReadMap(portName, map, why);
    if (read != MapRead::Ok) {
        Fail(portName, why);
        return read == MapRead::NotOpened ? ExitCodeOfOpenError() : kExitAnswer;
    }
    if (options.command == Command::Map) {
        Print(options.json ? MapJson(map, portName) + "\n" : MapText(map));
        return kExitOk;
    }
    SwitchMap wanted = map;
    if (!ApplyMapSettings(wanted, options.mapSettings, why)) {
        Fail("", why);
        return kExitUsage;
    }
    CComPort port{CString(portName.c_str())};
    if (!OpenPort(port, why)) {
        Fail(portName, why);
        return ExitCodeOfOpenError();
    }
    // The mode as the switch reported it goes back with the map: a map store changes no mode.
    CommandFrame frame = StoreFrame(wanted);
    const BOOL whole = port.ExchangeWhole(frame);
    port.Close();
    if (!whole) {
        Fail(portName, "no whole answer from the switch to the store; what it holds is unknown");
        return kExitAnswer;
    }
    const SwitchMap held = MapFromAnswer(frame);
    Print(MapText(held));
    if (held.antenna != wanted.antenna) {
        Fail(portName, "the switch holds another band map than the one sent");
        return kExitAnswer;
    }
    return kExitOk;
}

// follow looks for the switch itself, and again whenever it is gone.
int Follow(const Options& options) {
    bool bad = false;
    std::optional<std::string> port = GivenPort(options, bad);
    if (bad) {
        return kExitUsage;
    }
    return RunFollow(options, std::move(port));
}

int Find() {
    int exitCode = kExitOk;
    const auto found = ScanForSwitch(exitCode);
    if (!found) {
        return exitCode;
    }
    Print(*found + "\n");
    return kExitOk;
}

// The commands that work on one port.
int OnPort(const Options& options) {
    int exitCode = kExitOk;
    const std::optional<std::string> port = ChoosePort(options, exitCode);
    if (!port) {
        return exitCode;
    }
    SetMessagePort(*port);
    switch (options.command) {
        case Command::Status:
            return Status(options, *port);
        case Command::Select:
            return Select(options, *port);
        case Command::Map:
        case Command::MapSet:
            return Map(options, *port);
        default:
            return kExitUsage;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseArgs(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        Fail("", error);
        return kExitUsage;
    }
    if (options.command == Command::Help) {
        Print(kHelpText);
        return kExitOk;
    }
    if (options.command == Command::Version) {
        Print("quorvan-ctl " QUORVAN_VERSION "\n");
        return kExitOk;
    }
    InstallStopHandlers();
    RouteDeviceMessages();
    if (options.command == Command::Follow) {
        return Follow(options);
    }
    if (options.command == Command::Find) {
        return Find();
    }
    return OnPort(options);
}
