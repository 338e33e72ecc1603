// quorvan-ctl on Linux: follow and serve run in quorvan-station, which links the HTTP, TLS and XML
// libraries that the one-shot commands do without. It is started with execv in this process's
// place: the same pid, arguments, streams and exit code. Beside this program in the build tree,
// in libexec/quorvan once installed.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "client.h"
#include "console.h"
#include "station.h"

#ifndef QUORVAN_STATION_FROM_BIN
#error QUORVAN_STATION_FROM_BIN (the station's folder, from the programs') must be defined
#endif

namespace ctl {
namespace {

constexpr const char* kStation = "quorvan-station";

// Nothing of this process reaches the station but its command line and its streams as found.
int ExecStation(const Options& options, char** argv) {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        Fail("", std::string("cannot start ") + kStation + ": /proc/self/exe: " + ec.message());
        return kExitUsage;
    }
    const std::filesystem::path places[] = {
        here.parent_path() / kStation,
        (here.parent_path() / QUORVAN_STATION_FROM_BIN / kStation).lexically_normal(),
    };
    CloseGuardedStreams();
    for (const std::filesystem::path& place : places) {
        execv(place.c_str(), argv);
        if (errno != ENOENT) {
            Fail("", "cannot start " + place.string() + ": " + std::strerror(errno));
            return kExitUsage;
        }
    }
    Fail("", std::string(options.entry->name) + " runs in " + kStation + ", which is neither at " +
                 places[0].string() + " nor at " + places[1].string());
    return kExitUsage;
}

}  // namespace

int Follow(Options& options, Given& given) {
    return ExecStation(options, given.argv);
}

int Serve(Options& options, Given& given) {
    return ExecStation(options, given.argv);
}

}  // namespace ctl
