// quorvan-ctl: the switch from the command line, for scripts and for the antenna that follows
// the radio. Also quorvan-station's: the same program with follow and serve in it (station.h).
#include <string>
#include <vector>

#include "client.h"
#include "messages.h"
#include "table.h"

#ifndef QUORVAN_VERSION
#error QUORVAN_VERSION must be defined by the build
#endif

namespace {

using namespace ctl;

int Run(const std::vector<std::string>& args, char** argv) {
    Options options;
    std::string error;
    if (!ParseArgs(args, options, error)) {
        Fail("", error);
        return kExitUsage;
    }
    if (options.command == Command::Help) {
        WriteOut(HelpText(Commands()));
        return kExitOk;
    }
    if (options.command == Command::Version) {
        WriteOut("quorvan-ctl " QUORVAN_VERSION "\n");
        return kExitOk;
    }
    if (options.command == Command::List) {
        WriteOut(CommandList(Commands()));
        return kExitOk;
    }
    RouteDeviceMessages();
    return RunCommand(options, argv);
}

}  // namespace

int main(int argc, char** argv) {
    SetDeviceProgramName("quorvan-ctl");  // its lines and its trace name it, in both programs
    InstallEndingHandlers();
    GuardStandardStreams();
    return FinishOutput(Run(std::vector<std::string>(argv + 1, argv + argc), argv));
}
