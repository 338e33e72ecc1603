// service run: what the Service Control Manager starts. serve runs as the service, its lines
// (stdout and stderr) in %ProgramData%\Quorvan\serve.log, turned over as the wire trace is; its
// per-user files (token, names) in that folder too, a service having no user's own; the stop
// and shutdown requests are serve's clean stop, the switch's port and the TCP port given back.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "client.h"
#include "service_windows.h"
#include "station.h"
#include "trace_file.h"

namespace ctl::service {
namespace {

// serve.log and serve.log.1: some days of a busy station's lines.
constexpr std::int64_t kLogLimit = 1 << 20;

SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{};
Options* g_options = nullptr;
Given* g_given = nullptr;
int g_exitCode = kExitOk;
volatile LONG g_stopAsked = 0;

void Report(DWORD state, DWORD waitHintMs = 0) {
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    g_status.dwWaitHint = waitHintMs;
    g_status.dwCheckPoint =
        state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : g_status.dwCheckPoint + 1;
    SetServiceStatus(g_handle, &g_status);
}

DWORD WINAPI OnControl(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            InterlockedExchange(&g_stopAsked, 1);
            Report(SERVICE_STOP_PENDING, 10000);
            g_stop = 1;  // serve's ending signal
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Standard output and error into a pipe, whose lines a thread appends to the log. The pipe is
// always read, whatever becomes of the log, so that no line of serve ever waits for it.
class Log {
  public:
    explicit Log(std::string path) : file_(std::move(path), kLogLimit) {}

    bool Start() {
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!CreatePipe(&read, &write, nullptr, 0)) {
            return false;
        }
        read_ = read;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
        Point(fd);
        _close(fd);
        thread_ = std::thread([this] { Drain(); });
        GuardStandardStreams();
        return true;
    }

    // Once serve has ended: the pipe's last lines, then standard output and error are NUL.
    void Finish() {
        std::fflush(stdout);
        std::fflush(stderr);
        const int nul = _open("NUL", _O_WRONLY | _O_BINARY);
        Point(nul);
        _close(nul);
        if (thread_.joinable()) {
            thread_.join();
        }
        CloseHandle(read_);
    }

  private:
    // A service's streams have no file at all (fileno -2), and freopen will not give them one:
    // each becomes a stream on descriptor 1 or 2, which then leads into the pipe.
    static void Point(int fd) {
        const std::pair<FILE*, int> streams[] = {{stdout, 1}, {stderr, 2}};
        for (const auto& [stream, target] : streams) {
            _dup2(fd, target);
            if (_fileno(stream) != target) {
                FILE* opened = _fdopen(target, "wb");
                if (opened != nullptr) {
                    *stream = *opened;
                }
            }
        }
        SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
    }

    void Drain() {
        std::string pending;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(read_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            pending.append(buffer, n);
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                Append(pending.substr(0, end + 1));
                pending.erase(0, end + 1);
            }
            if (pending.size() > 4096) {
                Append(pending + "\n");
                pending.clear();
            }
        }
        if (!pending.empty()) {
            Append(pending + "\n");
        }
    }

    // A line that cannot be written is lost, and so are the rest: a log that failed once (a full
    // disk) stays off, as the trace does.
    void Append(const std::string& line) {
        std::string why;
        if (!failed_ && !file_.Append(devtrace::UtcNow() + " " + line, why)) {
            failed_ = true;
        }
    }

    devtrace::TraceLog file_;
    HANDLE read_ = nullptr;
    std::thread thread_;
    bool failed_ = false;
};

// The per-user folder (UserConfigFile) is the service's folder, for the token and the names
// file (serve-token, antennas.txt) unless the options name others.
void UseServiceFolder() {
    const std::string folder = Folder();
    const std::string parent = folder.substr(0, folder.rfind('\\'));
    _putenv_s("APPDATA", parent.c_str());
    SetEnvironmentVariableA("APPDATA", parent.c_str());
}

void WINAPI ServiceMain(DWORD /*argc*/, char** /*argv*/) {
    g_handle = RegisterServiceCtrlHandlerExA(kName, OnControl, nullptr);
    if (g_handle == nullptr) {
        return;
    }
    Report(SERVICE_START_PENDING, 5000);
    std::string error;
    MakeFolder(error);  // as installed; the log says what went wrong
    Log log(Folder() + "\\serve.log");
    log.Start();
    if (!error.empty()) {
        Fail("", "service: " + error);
    }
    UseServiceFolder();
    Report(SERVICE_RUNNING);
    g_exitCode = Serve(*g_options, *g_given);
    log.Finish();
    // A stop that was asked for is a clean end; any other end is a failure, which the system
    // answers with a restart.
    const bool clean = g_stopAsked != 0 || g_exitCode == kExitOk;
    g_status.dwWin32ExitCode = clean ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    g_status.dwServiceSpecificExitCode = clean ? 0 : static_cast<DWORD>(g_exitCode);
    Report(SERVICE_STOPPED);
}

}  // namespace

int Run(Options& options, Given& given) {
    g_options = &options;
    g_given = &given;
    char name[] = "QuorvanServe";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            Fail("",
                 "service run is what Windows starts as the service: to serve in this console, "
                 "quorvan-ctl serve");
            return kExitUsage;
        }
        Fail("", "service run: the service dispatcher did not start (error " +
                     std::to_string(GetLastError()) + ")");
        return kExitService;
    }
    return g_exitCode;
}

}  // namespace ctl::service
