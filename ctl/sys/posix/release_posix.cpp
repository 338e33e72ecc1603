// quorvan-ctl release on Linux: a tty's exclusive flag (TIOCEXCL) that a program killed while it
// had the port left behind, cleared when no process has the tty open.
#include <cstring>
#include <string>

#include "client.h"
#include "ending.h"
#include "ports.h"
#include "release.h"

namespace ctl {
namespace {

// What stopped a release, for the one line that says so.
std::string NotReleasedText(const winapi::StaleRelease& r, const std::string& portName) {
    using Outcome = winapi::StaleRelease::Outcome;
    const std::string asRoot = "sudo quorvan-ctl release " + portName + ", or unplug the switch";
    std::string holders;
    for (const std::string& h : r.holders) {
        holders += (holders.empty() ? "" : ", ") + h;
    }
    switch (r.outcome) {
        case Outcome::InUse:
            return "not released: " + r.device + " is open in process " + holders +
                   "; it holds the port: end it first";
        case Outcome::CannotTell:
            return "not released: cannot tell whether another program has " + r.device +
                   " open (the descriptors of " + std::to_string(r.hidden) +
                   " processes cannot be read by this user); as root: " + asRoot;
        case Outcome::OnlyRoot:
            return "not released: " + r.device +
                   " is exclusive, and only root can open it to clear that: " + asRoot +
                   " and plug it in again";
        case Outcome::NoSuchPort:
            return "no such port";
        default:
            return "cannot release " + r.device + ": " + std::strerror(r.error);
    }
}

}  // namespace

// release: the exclusive flag that a program which died left on the port, cleared only when no
// process has the tty open.
int Release(const std::string& portName) {
    SetMessagePort(portName);
    const std::string devicePath = PortDevicePath(portName);
    CComPort port{CString(portName.c_str())};
    std::string why;
    using Outcome = winapi::StaleRelease::Outcome;
    winapi::StaleRelease r;
    // First as every command opens it: the port directory's trust, never our own terminal.
    if (OpenPort(port, why, false)) {
        port.Close();
        r.outcome = Outcome::NotExclusive;
        r.device = winapi::ResolvePortPath(devicePath.c_str());
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
        r = winapi::ReleaseStalePort(devicePath.c_str());
    } else {
        Fail(portName, why);
        return kExitPort;
    }
    if (r.outcome == Outcome::Released || r.outcome == Outcome::NotExclusive) {
        const char* done = r.outcome == Outcome::Released ? " was left exclusive; released"
                                                          : " is not exclusive, nothing to release";
        WriteOut(portName + ": " + r.device + done + "\n");
        return kExitOk;
    }
    Fail(portName, NotReleasedText(r, portName));
    return kExitPort;
}

}  // namespace ctl
