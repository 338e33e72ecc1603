// What the service's two sides share (service_windows.cpp, service_main_windows.cpp): its name,
// its folder, and its command line.
#pragma once

#include <string>
#include <vector>

#include "args.h"
#include "command.h"

namespace ctl::service {

inline constexpr const char* kName = "QuorvanServe";

// %ProgramData%\Quorvan: the service's token, names file and log; empty when the system names no
// such folder.
std::string Folder();
// Makes the folder, or mends an existing one, so that only the administrators and the system may
// read it and what is made in it; false with a line in `error`.
bool MakeFolder(std::string& error);

// One argument as CommandLineToArgvW (and the C library's start-up) reads it back unchanged.
std::string Quoted(const std::string& arg);
// The program (quoted), the mode the system starts, the serve options each quoted.
std::string CommandLine(const std::string& program, const std::vector<std::string>& serveArgs);
// The serve options of a command line that CommandLine made; false when it is not one.
bool ServeArgsOf(const std::string& commandLine, std::vector<std::string>& serveArgs);

// service run: the service dispatcher, serve run as the service (service_main_windows.cpp).
int Run(Options& options, Given& given);

}  // namespace ctl::service
