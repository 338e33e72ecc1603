// What an open checks before a tty becomes a port: that nobody else could have placed it in the
// port directory (port_trust.cpp) and that it is not the user's own terminal (own_terminal.cpp).
// Shared by the serial layer's own files only.
#pragma once

#include <unistd.h>

#include <string>

#include "serial_port.h"

namespace winapi::serial {

// One line on stderr for each subject, once per process.
void SayOnce(const std::string& subject, const std::string& line);

// "Com3 is not used: PATH WHY", or "PATH is not used: it WHY" for a port named by its path.
std::string NotUsed(const std::string& name, const std::string& path, const std::string& why);

// A descriptor that is closed when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// `dir` (absolute, or relative to the working directory) opened with O_PATH by a walk from the
// root that checks each directory before it looks up the next part in it: owned by this user or
// root, and writable by nobody else, save a sticky directory of root's whose next part is this
// user's or root's; the last directory, the port's own (`entry` is the port's entry in it),
// without that exception. A link on the way is followed when it is this user's or root's. -1
// with errno, or with `refused` set once the refusal has been said (SayOnce, subject `dir`).
int OpenTrustedDir(const std::string& dir, const std::string& entry, bool& refused);

// Opens port.path (the port `name`) into port.fd, from a trusted port directory only: that of
// QUORVAN_PORT_DIR, or the directory of a port named by its path. ERROR_SUCCESS or the code to
// fail with.
DWORD OpenPortFile(Port& port, const char* name);

// Whether fd is the program's controlling terminal or that of a standard stream.
bool IsOwnTerminal(int fd);

}  // namespace winapi::serial
