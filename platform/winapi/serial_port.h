// The Win32 comm calls on a POSIX tty. A port is opened non-blocking and raw, held exclusively
// (flock against cooperating programs, TIOCEXCL against the rest), and every wait is a poll()
// against a CLOCK_MONOTONIC deadline, so no call blocks past its COMMTIMEOUTS. A port is given
// back as it was found, at CloseHandle or from a signal handler (ReleasePortsForExit), and some
// ttys are never ports: the program's own terminal, one that another program holds exclusively,
// one that another user could have put in the port directory.
//
// This header: an open port and the table of handles, shared by the files of the calls (the
// files serial_*.cpp, port_trust.cpp and own_terminal.cpp), not by their callers.
#pragma once

#include <termios.h>

#include <memory>
#include <mutex>
#include <string>

#include "serial_exit.h"
#include "serial_line.h"
#include "winapi.h"

namespace winapi::serial {

struct Port {
    int fd = -1;
    ExitSlot* slot = nullptr;
    bool published = false;    // slot->fd is fd
    bool keptAsFound = false;  // slot->asFound holds the line as it was found
    bool locked = false;
    bool exclusive = false;  // this layer set TIOCEXCL
    std::string path;
    // Guarded by g_portsMutex.
    COMMTIMEOUTS timeouts{};
    KeptFields kept;
    // The line as this layer last set it and the driver took it. The port is held exclusively,
    // so nobody else changes it: GetCommState and SetCommState start from here, not from the
    // driver.
    termios line{};

    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port();

  private:
    void GiveBack();
};

// Guards the table of handles and the members of each Port marked as guarded.
extern std::mutex g_portsMutex;

// The port a handle stands for, with a reference of the caller's own; nullptr when unknown.
std::shared_ptr<Port> Find(HANDLE h);
COMMTIMEOUTS TimeoutsOf(const Port& port);

// Enters an open port into the table under a handle never given before.
HANDLE AddPort(std::shared_ptr<Port> port);
// Takes a port out of the table (nullptr when the handle is unknown); it closes when the last
// reference goes.
std::shared_ptr<Port> RemovePort(HANDLE h);

}  // namespace winapi::serial
