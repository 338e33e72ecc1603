/*
 * Runs the exchanges with the switch for the commands: it opens a port, waiting a while if another
 * program holds it, sends a frame and turns the outcome into a result code with a text in why.
 * FindSwitch does the same over the whole port range by probing. Waits go through SleepFor, which
 * gives up once the signal handler has set g_stop. Texts of the device layer reach stderr through
 * the presenter that RouteDeviceMessages installs, so that call has to come before the first port
 * is used.
 */
#include "client.h"

#include <time.h>

#include <chrono>
#include <cstdio>

#include "afxskin.h"

namespace ctl {

// volatile sig_atomic_t is a type that a signal handler may portably write while the main flow
// reads it.
volatile std::sig_atomic_t g_stop = 0;

namespace {

// Read by the presenter when a message arrives, not when it is installed, so the port can be set
// or changed later. Empty means no port in front of the text.
std::string g_messagePort;
bool g_muted = false;

constexpr int kBusyWaitMs = 2000;
constexpr int kBusyRetryMs = 20;

void OnStop(int) {
    g_stop = 1;
}

std::string OpenErrorText(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no such port";
        case ERROR_SHARING_VIOLATION:
            return "port busy: another program holds it";
        case ERROR_ACCESS_DENIED:
            // Also a refusal that is no matter of permission; the serial layer's line says which.
            return "cannot open the port: access denied";
        case ERROR_DEVICE_NOT_CONNECTED:
            return "cannot open the port: the device is not connected";
        case ERROR_BAD_DEVICE:
            return "cannot open the port: not a serial port";
        default:
            return "cannot open the port (error " + std::to_string(error) + ")";
    }
}

}  // namespace

void InstallStopHandlers() {
    // The braces zero sa_flags, so no flag has to be cleared.
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a wait in progress ends at once.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &sa, nullptr);
    }
}

// True when the whole time has passed, false once a stop is asked for; callers end their loop on
// false.
bool SleepFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stop) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return true;
        }
        // A signal that lands after the g_stop test but before nanosleep does not cut that sleep
        // short; slices of 50 ms bound the delay. A wait of 120 ms runs as about 50, 50 and 20.
        const auto slice =
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        nanosleep(&ts, nullptr);
    }
    return false;
}

bool WriteOut(const std::string& text) {
    // Once a write has failed, later calls write nothing and return false, so the error is told
    // once. The flush brings a failure out here and lets a reader on a pipe see each text at once.
    static bool failed = false;
    if (!failed && (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)) {
        failed = true;
        Fail("", "cannot write the output");
    }
    return !failed;
}

void Fail(const std::string& port, const std::string& text) {
    std::fprintf(stderr, "quorvan-ctl: %s%s%s\n", port.c_str(), port.empty() ? "" : ": ",
                 text.c_str());
    std::fflush(stderr);
}

void RouteDeviceMessages() {
    afx::SetMessageBoxPresenter([](const CString& text, const CString&, UINT) {
        // A muted message is still answered with IDOK, so the caller goes on as if the box had
        // been confirmed.
        if (!g_muted) {
            Fail(g_messagePort, text.str());
        }
        return IDOK;
    });
}

void SetMessagePort(const std::string& port) {
    g_messagePort = port;
}

void MuteDeviceMessages(bool mute) {
    g_muted = mute;
}

bool OpenPort(CComPort& port, std::string& why, bool waitWhileBusy) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    for (;;) {
        if (port.Open()) {
            return true;
        }
        // Read straight after the failed Open, before another call can change it.
        const DWORD error = GetLastError();
        // The window holds a port for one exchange, a second at most.
        if (error != ERROR_SHARING_VIOLATION || !waitWhileBusy ||
            std::chrono::steady_clock::now() >= until || !SleepFor(kBusyRetryMs)) {
            why = OpenErrorText(error);
            // Set again because building the text or sleeping may have changed it; the caller can
            // still read why the open failed.
            SetLastError(error);
            return false;
        }
    }
}

int ExitCodeOfOpenError() {
    return kExitPort;
}

// busySeen: some port could not be looked at, held by another program or refused (permission,
// or a port the serial layer does not use; its line said why): not "no switch", exit 4.
std::optional<std::string> FindSwitch(std::string& why, bool& busySeen) {
    CComPort port(ComPortName(1));
    // Indexed by port number; element 0 stays unused.
    bool busy[kMaxPortNumber + 1] = {};
    bool refused[kMaxPortNumber + 1] = {};
    for (int n = 1; n <= kMaxPortNumber && !g_stop; ++n) {
        // Cleared first, so that a Probe that fails without setting an error does not inherit the
        // previous port's.
        SetLastError(ERROR_SUCCESS);
        if (port.Probe(n)) {
            return port.m_strPortName.str();
        }
        busy[n] = GetLastError() == ERROR_SHARING_VIOLATION;
        refused[n] = GetLastError() == ERROR_ACCESS_DENIED;
    }
    // Ports another program held during the scan get a second chance once it lets go.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    // The deadline is shared by the ports, not given to each. If the first busy one uses up the 2
    // seconds, each later one still gets one more Probe, because the time is tested after the try.
    for (int n = 1; n <= kMaxPortNumber && !g_stop; ++n) {
        while (busy[n] && !g_stop) {
            SetLastError(ERROR_SUCCESS);
            if (port.Probe(n)) {
                return port.m_strPortName.str();
            }
            busy[n] = GetLastError() == ERROR_SHARING_VIOLATION;
            if (busy[n] && (std::chrono::steady_clock::now() >= until || !SleepFor(kBusyRetryMs))) {
                break;
            }
        }
    }
    // "Com1, Com3 to Com5": runs of three or more as a range.
    const auto list = [](const bool(&marked)[kMaxPortNumber + 1]) {
        std::string text;
        for (int n = 1; n <= kMaxPortNumber; ++n) {
            if (!marked[n]) {
                continue;
            }
            int last = n;
            // The bound is tested first, which keeps last + 1 inside the array.
            while (last < kMaxPortNumber && marked[last + 1]) {
                ++last;
            }
            text += (text.empty() ? "" : ", ") + ComPortName(n).str();
            // A run of two, such as Com3 and Com4, fails this test: Com3 is written alone and the
            // loop comes to Com4 next.
            if (last >= n + 2) {
                text += " to " + ComPortName(last).str();
                n = last;
            }
        }
        return text;
    };
    const std::string held = list(busy);
    const std::string denied = list(refused);
    busySeen = !held.empty() || !denied.empty();
    why = "no switch found on " + PortRangeText();
    if (busySeen) {
        const std::string both = !denied.empty() && !held.empty() ? "; " : "";
        why += " (" + (denied.empty() ? "" : "refused: " + denied) + both +
               (held.empty() ? "" : "busy: " + held) + ")";
    }
    return std::nullopt;
}

// map is written for MapRead::Ok alone; otherwise why holds the reason.
MapRead ReadMap(const std::string& portName, SwitchMap& map, std::string& why) {
    CComPort port{CString(portName.c_str())};
    if (!OpenPort(port, why)) {
        return MapRead::NotOpened;
    }
    CommandFrame frame = BuildReadBandMapFrame();
    const BOOL whole = port.ExchangeWhole(frame);
    // Closed before the result is looked at, so the failure path gives the port back as well.
    port.Close();
    if (!whole) {
        why = "no whole answer from the switch to the band map read";
        return MapRead::NoWholeAnswer;
    }
    map = MapFromAnswer(frame);
    return MapRead::Ok;
}

Sent SendSelect(const std::string& portName, int selection, std::string& why) {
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
    return Sent::Ok;
}

}  // namespace ctl
