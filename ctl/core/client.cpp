/*
 * Runs the exchanges with the switch, and keeps the program's lines on stdout and stderr in order.
 * A command opens the port through OpenPort, makes one exchange, closes the port and only then
 * judges the answer, so the port is given back on failure too. SendSelect does this twice, since
 * the status it checks needs an opening of its own. Output failure is a latch shared by WriteOut,
 * OutputFailed and FinishOutput: the first failure is reported and stops the loops, and
 * FinishOutput, called last, turns it into the exit code.
 */
#include "client.h"

#include <chrono>
#include <cstdio>

#include "console.h"
#include "messages.h"
#include "port_scan.h"
#include "status.h"

namespace ctl {

// The standard lets a signal handler write an object of this type while a loop reads it.
volatile std::sig_atomic_t g_stop = 0;

namespace {

// Read when a message is shown, not when the presenter is made, so SetMessagePort also takes
// effect on a presenter already installed.
std::string g_messagePort;
bool g_outputFailed = false;

// A held port is waited for as long as a poll waits before it calls the link busy.
constexpr int kBusyWaitMs = kBusyMarkMs;
// The pause between two tries; a wait may run past its deadline by about one pause and one try.
constexpr int kBusyRetryMs = 20;

std::string OpenErrorText(DWORD error, const std::string& portName) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no such port";
        case ERROR_SHARING_VIOLATION:
            return "port busy: another program holds it" + HeldPortHint(portName);
        case ERROR_ACCESS_DENIED:
            // Also a refusal that is no matter of permission; the serial layer's line says which.
            return "cannot open the port: access denied";
        case ERROR_DEVICE_NOT_CONNECTED:
            return "cannot open the port: the device is not connected";
        case ERROR_BAD_DEVICE:
            return "cannot open the port: not a serial port";
        case ERROR_DIRECTORY:
            return "cannot open the port: it is a directory, not a serial port";
        default:
            return "cannot open the port (error " + std::to_string(error) + ")";
    }
}

}  // namespace

// The stop is set on each call, the message given on the first only.
void OutputFailed(const char* why) {
    if (!g_outputFailed) {
        g_outputFailed = true;
        Fail("", std::string("cannot write the output: ") + why);
    }
    g_stop = 1;
}

// Flushes each text, so that a pipe's reader gets it now and a failure shows here, not at some
// later write. After a failure nothing more is written.
bool WriteOut(const std::string& text) {
    if (g_outputFailed) {
        return false;
    }
    // Asked before writing: a stream closed at the start has /dev/null in its place, where a write
    // would succeed.
    if (OutputClosedAtStart()) {
        OutputFailed("standard output is closed");
    } else if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        OutputFailed(OutputErrorText());
    }
    return !g_outputFailed;
}

// The close can be the first step to fail, as it writes out what is still buffered. An output
// closed from the start counts as a failure only if something tried to write to it. A command's
// own failure code is kept over kExitOutput.
int FinishOutput(int exitCode) {
    if (std::fclose(stdout) != 0 && !OutputClosedAtStart()) {
        OutputFailed(OutputErrorText());
    }
    return g_outputFailed && exitCode == kExitOk ? kExitOutput : exitCode;
}

void Fail(const std::string& port, const std::string& text) {
    // Port COM3 with "no such port" gives "quorvan-ctl: COM3: no such port"; without a port the
    // name and its colon both go.
    std::fprintf(stderr, "quorvan-ctl: %s%s%s\n", port.c_str(), port.empty() ? "" : ": ",
                 text.c_str());
    std::fflush(stderr);
}

DeviceMessagePresenter DeviceMessages(bool shown) {
    if (!shown) {
        return [](const CString&) {};
    }
    return [](const CString& text) { Fail(g_messagePort, text.str()); };
}

void RouteDeviceMessages() {
    SetDeviceMessagePresenter(DeviceMessages());
}

void SetMessagePort(const std::string& port) {
    g_messagePort = port;
}

// Tries at least once. Only a sharing violation is worth another try; any other error ends the
// loop at once, as do the deadline and a stop asked for during the pause.
bool OpenPort(CComPort& port, std::string& why, bool waitWhileBusy) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    for (;;) {
        if (port.Open()) {
            return true;
        }
        // Taken straight after Open, before another call can replace it.
        const DWORD error = GetLastError();
        // The window holds a port for one exchange, a second at most.
        if (error != ERROR_SHARING_VIOLATION || !waitWhileBusy ||
            std::chrono::steady_clock::now() >= until || !SleepFor(kBusyRetryMs)) {
            why = OpenErrorText(error, port.m_strPortName.str());
            // Put back because building the text may have changed it, and callers are promised the
            // open's error.
            SetLastError(error);
            return false;
        }
    }
}

MapRead ReadMap(const std::string& portName, SwitchMap& map, std::string& why) {
    CComPort port{CString(portName.c_str())};
    if (!OpenPort(port, why)) {
        return MapRead::NotOpened;
    }
    CommandFrame frame = BuildReadBandMapFrame();
    // The frame carries the request out and the answer back, so the map is decoded from the same
    // object.
    const BOOL whole = port.ExchangeWhole(frame);
    port.Close();
    if (!whole) {
        why = "no whole answer from the switch to the band map read";
        return MapRead::NoWholeAnswer;
    }
    map = MapFromAnswer(frame);
    return MapRead::Ok;
}

Sent SendSelect(const std::string& portName, int selection, std::string& why, StatusByte* shown) {
    CComPort port{CString(portName.c_str())};
    if (!OpenPort(port, why)) {
        return Sent::NotOpened;
    }
    CommandFrame frame =
        selection < 0 ? BuildBandControlFrame() : BuildSelectAntennaFrame(selection);
    const BOOL answered = port.Exchange(frame);
    port.Close();
    if (!answered) {
        why = "no answer from the switch";
        return Sent::NoAnswer;
    }
    // What the answer holds is the firmware's; the status byte says which mode is in force. One
    // exchange per opening, so the status is asked in an opening of its own.
    if (!OpenPort(port, why)) {
        return Sent::NotOpened;
    }
    const StatusByte s = port.QueryStatus();
    port.Close();
    // Filled in even when the status query went unanswered or shows another mode; the earlier
    // returns leave it untouched.
    if (shown != nullptr) {
        *shown = s;
    }
    // The mode index that the selection puts in force, as the window's mode group reads it.
    const int wanted = selection < 0    ? kModeBandControl
                       : selection == 0 ? kModeDisconnectAll
                                        : selection - 1;
    // Modes count antennas from 0: selection 3 wants mode 2.
    const std::string wantedText = ModeCaption(wanted);
    const SwitchStatus status = DecodeStatus(s);
    if (!status.answered) {
        why = "the switch answered, but not the status query after it; " + wantedText +
              " is not known to be in force";
        return Sent::NotSelected;
    }
    // Under the flag the mode bits name the active antenna only: band control is in force.
    const int inForce = status.mode.value_or(kModeBandControl);
    if (inForce != wanted) {
        // A mode number from kModeCount up has no caption.
        const std::string shownText = inForce < kModeCount ? ModeCaption(inForce) : "no mode";
        why = "the switch answered, but its status shows " + shownText + ", not " + wantedText;
        return Sent::NotSelected;
    }
    return Sent::Ok;
}

// `held` is set on Ok and on NotHeld, so that the caller can show the difference; the other
// results leave it as it was.
MapStore StoreMap(const std::string& portName, const SwitchMap& wanted, SwitchMap& held,
                  std::string& why) {
    CComPort port{CString(portName.c_str())};
    if (!OpenPort(port, why)) {
        return MapStore::NotOpened;
    }
    CommandFrame frame = StoreFrame(wanted);
    const BOOL whole = port.ExchangeWhole(frame);
    port.Close();
    if (!whole) {
        why = "no whole answer from the switch to the store; what it holds is unknown";
        return MapStore::NoWholeAnswer;
    }
    held = MapFromAnswer(frame);
    // Only the antennas are compared, so a differing mode code does not count as another map.
    if (held.antenna != wanted.antenna) {
        why = "the switch holds another band map than the one sent";
        return MapStore::NotHeld;
    }
    return MapStore::Ok;
}

}  // namespace ctl
