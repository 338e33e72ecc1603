// quorvan-ctl's commands on the device layer (CComPort), shared by main() and follow.
#pragma once

#include <csignal>
#include <optional>
#include <string>

#include "args.h"
#include "comport.h"
#include "messages.h"
#include "status_text.h"

namespace ctl {

// The ending signals (winapi::kEndingSignals) end the process at once, its port given back, with
// 128 + the signal; SIGPIPE is ignored. On Windows the console's control events do, with the
// codes of the signals of the same meaning (console_windows.cpp). Installed first thing: also
// --help meets a closed pipe.
void InstallEndingHandlers();
// Set once the output is gone (see WriteOut): loops end at their next turn.
extern volatile std::sig_atomic_t g_stop;
// Waits ms in one wait; false (at once) when a stop was asked for. After WatchOutput() the wait
// also ends, and stops, when standard output goes (a pipe's reader closed, a terminal hung up);
// not on Windows, which tells that only to a write.
bool SleepFor(int ms);
void WatchOutput();

// A closed standard input, output or error is given /dev/null, so that no port opened later can
// take its number (and get the output); a closed standard output still fails every WriteOut.
void GuardStandardStreams();
// Writes text to standard output at once. False, said once on stderr, when it could not be
// written (a full disk, a closed pipe): the caller ends with kExitOutput.
bool WriteOut(const std::string& text);
// Closes standard output: the exit code to end with, kExitOutput when a write or the close
// failed and the command had not failed already.
int FinishOutput(int exitCode);

// "quorvan-ctl: <port>: <text>" on stderr; the port is left out when empty.
void Fail(const std::string& port, const std::string& text);
// The device layer's messages as lines on stderr (Fail) naming the port in use; with shown false
// they are dropped, for a step that wants none (a scoped presenter: ScopedDeviceMessagePresenter).
DeviceMessagePresenter DeviceMessages(bool shown = true);
// Makes DeviceMessages() the program's presenter.
void RouteDeviceMessages();
void SetMessagePort(const std::string& port);

// Opens the port, waiting (bounded) while another program holds it. On failure the reason is
// in `why` and GetLastError() still tells the open's error.
bool OpenPort(CComPort& port, std::string& why, bool waitWhileBusy = true);

// Scans SystemPorts() (Com1 to Com16 as the window's Auto Port does, then the others the system
// has): the first that answers the probe, by its name (scan.cpp). The ports are probed side by
// side, so that silent ones cost one time-out in all; the port taken is the one a scan port by
// port would take. OnTerminal: a scan that takes longer than a second says so on stderr when that
// is a terminal.
enum class ScanNotice { Quiet, OnTerminal };
std::optional<std::string> FindSwitch(std::string& why, bool& busySeen,
                                      ScanNotice notice = ScanNotice::Quiet);

// The band map as the switch holds it (a whole answer only). Messages are the caller's.
enum class MapRead { Ok, NotOpened, NoWholeAnswer };
MapRead ReadMap(const std::string& portName, SwitchMap& map, std::string& why);
// Sends a select frame: antenna 1 to 4, 0 for none, -1 for band control. Ok only when the status
// byte read after it shows that selection in force; NotSelected when the switch answered but the
// status shows another (or none came). `shown`, when given, gets that status byte.
enum class Sent { Ok, NotOpened, NoAnswer, NotSelected };
Sent SendSelect(const std::string& portName, int selection, std::string& why,
                StatusByte* shown = nullptr);
// Stores `wanted` (its mode code as it stands: a map store changes no mode); `held` is what the
// whole answer says the switch then holds. NotHeld: it holds another map than the one sent.
enum class MapStore { Ok, NotOpened, NoWholeAnswer, NotHeld };
MapStore StoreMap(const std::string& portName, const SwitchMap& wanted, SwitchMap& held,
                  std::string& why);

int RunFollow(const Options& options, std::optional<std::string> port, const AntennaNames& names);

}  // namespace ctl
