// quorvan-ctl's command table (table.cpp) and what comes from it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "command.h"

namespace ctl {

std::span<const CommandEntry> Commands();

// ParseArgs against Commands().
bool ParseArgs(const std::vector<std::string>& args, Options& options, std::string& error);

// --help: the commands as their entries show them, in the table's order, framed by the usage
// line, the options, the ports, the names, the signals and the exit codes.
std::string HelpText(std::span<const CommandEntry> commands);

// Gets ready what the command needs (command.h's Needs) and runs it; the exit code. A command
// that runs in quorvan-station is run at once: where it runs, it calls Prepare itself.
int RunCommand(Options& options, char** argv);
// What options.entry needs into `given`; kExitOk, else the exit code to end with (the failure
// said).
int Prepare(Options& options, Given& given);

}  // namespace ctl
