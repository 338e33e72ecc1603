// The line settings: a DCB as termios and back, and the DCB fields termios has no place for.
// Shared by the serial layer's own files only.
#pragma once

#include <termios.h>

#include "winapi.h"

namespace winapi::serial {

// DCB fields termios has no place for: kept per handle so that GetCommState gives back what
// SetCommState was given. Only fAbortOnError has a meaning (see ReadFile).
struct KeptFields {
    bool abortOnError = false;
    bool txContinueOnXoff = false;
    WORD xonLim = 0;
    WORD xoffLim = 0;
    char errorChar = 0;
    char evtChar = 0;
};

// tcsetattr, again when a signal interrupts it.
int SetAttributes(int fd, const termios& t);

// Raw as a comm port needs it; changes nothing that a DCB reports.
void MakeRaw(termios& t);

void DcbFromTermios(const termios& t, const KeptFields& kept, DCB& d);

// ERROR_SUCCESS with t set, ERROR_INVALID_PARAMETER for settings no port takes, or
// ERROR_NOT_SUPPORTED for valid ones this layer cannot carry out.
DWORD TermiosFromDcb(const DCB& d, termios& t);

// Whether two lines are the same to the driver: a set from one to the other would change nothing.
bool SameLine(const termios& a, const termios& b);

// Whether the driver took all of a change (tcsetattr alone does not tell).
bool LineTook(const termios& wanted, const termios& got);

}  // namespace winapi::serial
