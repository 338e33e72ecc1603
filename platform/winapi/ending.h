// What quorvan and quorvan-ctl share about ending: the signals that end either program at once,
// after it has given its ports back, and the clearing of the exclusive flag that a program which
// could not give its port back (SIGKILL, a crash) left on a tty.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

namespace winapi {

// Every signal that would otherwise end the program with a port exclusive and reconfigured.
// SIGKILL and SIGSTOP cannot be caught; SIGPIPE is ignored instead (a write to a closed pipe then
// fails with EPIPE where it is made).
inline constexpr int kEndingSignals[] = {SIGTERM, SIGINT,  SIGHUP, SIGQUIT,
                                         SIGUSR1, SIGUSR2, SIGALRM};

// Installs `handler` for every ending signal (the others held off while it runs) and ignores
// SIGPIPE. The handler must be async-signal-safe and end the process (ReleasePortsForExit, then
// _exit(128 + signal)).
void InstallEndingHandler(void (*handler)(int));

// The outcome of clearing a port's exclusive flag.
struct StaleRelease {
    enum class Outcome {
        Released,      // it was exclusive and nobody had it open: cleared
        NotExclusive,  // nobody has it open and it was not exclusive
        InUse,         // processes have the tty open (holders): it is theirs
        CannotTell,    // some processes' descriptors cannot be read (hidden of them)
        OnlyRoot,      // exclusive, and only root may open it to clear it
        NoSuchPort,
        Failed,  // error: the errno of the open or of the clearing
    };
    Outcome outcome = Outcome::Failed;
    std::string device;                // the tty the port leads to
    std::vector<std::string> holders;  // "1234 (quorvan)"
    int hidden = 0;
    int error = 0;
};

// Clears the exclusive flag (TIOCNXCL) of the tty that the device path "\\.\ComN" leads to (as
// ResolvePortPath says), only when no other process has that tty open. A process that holds the
// master of a pseudo-terminal is its line's other end (a simulator, socat), not a user of the
// port, and does not count. The caller has checked the port as CreateFileA does (its directory's
// trust) and found it held.
StaleRelease ReleaseStalePort(const char* devicePath);

}  // namespace winapi
