// What client.cpp and the console file of each system (console_posix.cpp, console_windows.cpp)
// share about standard output.
#pragma once

#include <string>

namespace ctl {

// Said once on stderr ("cannot write the output: why"); loops stop at their next turn.
void OutputFailed(const char* why);
// Standard output was closed when the program started (found by GuardStandardStreams).
bool OutputClosedAtStart();
// Closes again the standard streams that GuardStandardStreams found closed: for the program
// that execv starts in this one's place (Linux), which is to find them as this one did.
void CloseGuardedStreams();
// Why the last write to standard output (or its close) failed, read at once after it.
const char* OutputErrorText();

// What to do about a port that another program holds, after "port busy: another program holds
// it"; empty when nothing can be done but wait.
std::string HeldPortHint(const std::string& port);

}  // namespace ctl
