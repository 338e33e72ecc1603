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
#include "port_list.h"
#include "port_scan.h"
#include "ports.h"
#include "release.h"
#include "serve.h"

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

std::string StatusText(const Options& options, const StatusView& view, const std::string& port,
                       const AntennaNames& names) {
    return (options.json ? StatusJson(view, port, names) : StatusLine(view, names)) + "\n";
}

int StatusOnce(const Options& options, const std::string& portName, const AntennaNames& names) {
    CComPort port{CString(portName.c_str())};
    std::string why;
    if (!OpenPort(port, why)) {
        Fail(portName, why);
        return ExitCodeOfOpenError();
    }
    const StatusByte s = port.QueryStatus();
    port.Close();
    if (s == NO_REPLY) {
        Fail(portName, "no answer from the switch");
        return kExitAnswer;
    }
    StatusView view;
    ApplyStatus(view, s);
    WriteOut(StatusText(options, view, portName, names));
    return kExitOk;
}

// status --watch: a line each time what it shows changes.
class StatusWatch {
  public:
    StatusWatch(const Options& options, std::string port, const AntennaNames& names)
        : options_(options), port_(std::move(port)), names_(names), lastOpened_(Clock::now()) {}

    // One poll; the milliseconds to wait before the next.
    int Tick() {
        const auto tick = Clock::now();
        Look();
        const std::string line = StatusText(options_, view_, port_, names_);
        if ((first_ || line != printed_) && WriteOut(line)) {
            printed_ = line;
            first_ = false;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tick).count();
        return static_cast<int>(std::max<long long>(0, kPollMs - elapsed));
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPollMs = 500;
    static constexpr auto kBusyMark = std::chrono::seconds(2);

    void Look() {
        CComPort port{CString(port_.c_str())};
        std::string why;
        if (OpenPort(port, why, false)) {
            const StatusByte s = port.QueryStatus();
            port.Close();
            ApplyStatus(view_, s);
            view_.link = Link::Ok;
            lastOpened_ = Clock::now();
            lastWhy_.clear();
        } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            // A port that no longer exists is a switch that is gone.
            ApplyStatus(view_, NO_REPLY);
            view_.link = Link::Ok;
        } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
            // Held for an exchange is the window at work: that tick just goes without. Held
            // longer, what is shown is old, and the line says so.
            if (Clock::now() - lastOpened_ >= kBusyMark) {
                view_.link = Link::Busy;
            }
        } else if (why != lastWhy_) {
            Fail(port_, why);
            lastWhy_ = why;
        }
    }

    const Options& options_;
    const std::string port_;
    const AntennaNames& names_;
    StatusView view_;
    std::string printed_;
    bool first_ = true;
    std::string lastWhy_;
    Clock::time_point lastOpened_;
};

int Status(const Options& options, const std::string& portName, const AntennaNames& names) {
    if (!options.watch) {
        return StatusOnce(options, portName, names);
    }
    WatchOutput();
    StatusWatch watch(options, portName, names);
    while (!g_stop) {
        SleepFor(watch.Tick());
    }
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
    const std::vector<PortInfo> ports = SystemPorts();
    const std::string text = ListedPortsText(ports);
    if (options.json) {
        WriteOut(ListedPortsJson(ports));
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
            return Status(options, *port, names);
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
    SetDeviceProgramName("quorvan-ctl");  // its lines and its trace name it
    InstallEndingHandlers();
    GuardStandardStreams();
    return FinishOutput(Run(std::vector<std::string>(argv + 1, argv + argc)));
}
