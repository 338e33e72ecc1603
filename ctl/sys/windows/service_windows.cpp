// quorvan-ctl service on Windows: serve registered with the Service Control Manager, started at
// boot and again after a failure, removed, and its state; the system starts it as
// `quorvan-ctl.exe service run [serve options]` (service_main_windows.cpp).
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "service.h"
#include "service_windows.h"

namespace ctl {
namespace service {
namespace {

constexpr const char* kDisplayName = "Quorvan station";
constexpr const char* kDescription =
    "The antenna switch on a web page and a JSON API for the station (quorvan-ctl serve).";
// CommandLine writes these two words as one string, and ServeArgsOf looks for them as two separate
// arguments, so a change here has to be made there too.
constexpr const char* kRunMode = "service run";
// A stop waits for serve's own clean stop, which ends the process itself after 5 s.
constexpr DWORD kStopWaitMs = 20000;

// Closes its handle on every way out of a function. Copying is off because two owners would close
// the same handle twice; `h` stays open to writing so that OpenService can fill an empty one its
// caller holds.
struct ScHandle {
    SC_HANDLE h = nullptr;
    ScHandle() = default;
    explicit ScHandle(SC_HANDLE handle) : h(handle) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() {
        if (h != nullptr) {
            CloseServiceHandle(h);
        }
    }
};

// Owns a block that a Windows call allocated with LocalAlloc. The call writes straight into `p`;
// when it fails, `p` is still null and LocalFree does nothing with it.
struct LocalMemory {
    void* p = nullptr;
    ~LocalMemory() { LocalFree(p); }
};

// The ANSI code page, since the text comes from and goes to the A functions. A length of -1 makes
// n count the terminator: "run" gives n = 4 and a string of 3, and the second call puts its
// terminator on the string's own.
std::wstring Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
    return wide;
}

std::string Narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

// What the service manager's refusal means to the one who asked.
std::string Refusal(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
            return "needs an administrator: run it in a command prompt started as administrator";
        case ERROR_SERVICE_EXISTS:
        case ERROR_DUPLICATE_SERVICE_NAME:
            return std::string(kName) + " is installed already (quorvan-ctl service remove first)";
        case ERROR_SERVICE_DOES_NOT_EXIST:
            return std::string(kName) + " is not installed";
        case ERROR_SERVICE_MARKED_FOR_DELETE:
            return std::string(kName) +
                   " is being removed: close what has it open (the Services window) and try again";
        default:
            return "the service manager refused (error " + std::to_string(error) + ")";
    }
}

// Says the reason and hands back the exit code, so that a caller can return it in one statement.
// The error comes in as a number because a later call could change the thread's last error.
int Refused(const std::string& action, DWORD error) {
    Fail("", "service " + action + ": " + Refusal(error));
    return kExitService;
}

// The service's own handle; none (the reason said) when it cannot be had.
std::optional<int> OpenService(const std::string& action, DWORD managerAccess, DWORD access,
                               ScHandle& service) {
    // This handle closes when the function returns; the service handle opened through it stays
    // valid.
    const ScHandle manager(OpenSCManagerA(nullptr, nullptr, managerAccess));
    if (manager.h == nullptr) {
        return Refused(action, GetLastError());
    }
    service.h = OpenServiceA(manager.h, kName, access);
    if (service.h == nullptr) {
        return Refused(action, GetLastError());
    }
    // The optional carries an exit code, so an empty one is the success: callers return the value
    // when there is one and otherwise go on with `service`.
    return std::nullopt;
}

std::string ProgramPath() {
    std::string path(32768, '\0');
    // The full path of the running program, however it was typed, since the service is started
    // from another folder. n leaves out the terminator, so the resize cuts the buffer to the path
    // itself.
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

// A file the service reads, named relative to this folder, would be looked for in the
// service's (the system folder).
bool FullPaths(const Options& options, std::string& error) {
    const std::pair<const char*, const std::optional<std::string>*> files[] = {
        {"--names", &options.names},
        {"--token-file", &options.tokenFile},
        {"--cert", &options.cert},
        {"--key", &options.key},
    };
    for (const auto& [flag, file] : files) {
        // An option not given is passed over. On Windows an absolute path needs both a drive or
        // share and a root, so `C:cert.pem` and `\cert.pem` are turned down just as `cert.pem` is.
        if (file->has_value() && !std::filesystem::path(**file).is_absolute()) {
            error = std::string(flag) + " " + **file +
                    ": give the full path (C:\\...): the service does not run in this folder";
            return false;
        }
    }
    return true;
}

// Started at boot; after a failure again after 5 s, three times a day at most; a stop with an
// exit code (serve could not listen) counts as a failure.
bool ConfigureRestarts(SC_HANDLE service) {
    SC_ACTION restart[3] = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}};
    SERVICE_FAILURE_ACTIONSA actions{};
    // In seconds (86400), while the delays above are in milliseconds. The count of failures
    // returns to zero after that long without one.
    actions.dwResetPeriod = 24 * 60 * 60;
    actions.cActions = 3;
    actions.lpsaActions = restart;
    SERVICE_FAILURE_ACTIONS_FLAG onExitCode{TRUE};
    SERVICE_DESCRIPTIONA description{const_cast<char*>(kDescription)};
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description) ||
        !ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) {
        return false;
    }
    // A system that does not know the flag (Wine) restarts it after a crash only.
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onExitCode)) {
        // Only the two errors that mean an unknown setting are let pass. With any other, the last
        // error is still in place for Install to report.
        return GetLastError() == ERROR_INVALID_PARAMETER || GetLastError() == ERROR_INVALID_LEVEL;
    }
    return true;
}

// The order keeps a failed install from leaving a service behind: paths are checked first, a
// caller without the rights is stopped at the manager before the folder is touched, and the
// service is created only once its folder is ready.
int Install(const Options& options) {
    std::string error;
    if (!FullPaths(options, error)) {
        Fail("", "service install: " + error);
        return kExitUsage;
    }
    const ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (manager.h == nullptr) {
        return Refused("install", GetLastError());
    }
    if (!MakeFolder(error)) {
        Fail("", "service install: " + error);
        return kExitService;
    }
    const std::string commandLine = CommandLine(ProgramPath(), options.serveArgs);
    // Full access covers what follows on this handle: changing the configuration, the start right
    // that restart actions require, and the delete when that fails. No account is named, so the
    // service runs as LocalSystem, which the access list from MakeFolder lets in.
    const ScHandle service(CreateServiceA(manager.h, kName, kDisplayName, SERVICE_ALL_ACCESS,
                                          SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                          SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr,
                                          nullptr, nullptr, nullptr, nullptr));
    if (service.h == nullptr) {
        return Refused("install", GetLastError());
    }
    if (!ConfigureRestarts(service.h)) {
        // Kept before DeleteService, which may set an error of its own. The delete undoes the
        // registration, so the install can be tried again.
        const DWORD failed = GetLastError();
        DeleteService(service.h);
        return Refused("install", failed);
    }
    WriteOut(std::string(kName) + " installed, started at boot: " + commandLine + "\nnet start " +
             kName + " starts it now; its files are in " + Folder() + "\n");
    return kExitOk;
}

SERVICE_STATUS_PROCESS StatusOf(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &size)) {
        // Zero is none of the system's states, which begin at 1, and marks a query that failed.
        // Stop ends its wait on it and StateText gives it the default text.
        status.dwCurrentState = 0;
    }
    return status;
}

// Asks a running service to stop and waits for it; false when it did not stop in time.
bool Stop(SC_HANDLE service) {
    if (StatusOf(service).dwCurrentState == SERVICE_STOPPED) {
        return true;
    }
    SERVICE_STATUS status{};
    // The result is not looked at; the state read in the loop decides. At 100 ms a turn there are
    // up to 20000 / 100 = 200 looks before the stop counts as failed.
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    for (DWORD waited = 0; waited < kStopWaitMs; waited += 100) {
        const DWORD state = StatusOf(service).dwCurrentState;
        if (state == SERVICE_STOPPED || state == 0) {
            return true;
        }
        Sleep(100);
    }
    return false;
}

int Remove() {
    ScHandle service;
    if (const auto failed = OpenService("remove", SC_MANAGER_CONNECT,
                                        SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE, service)) {
        return *failed;
    }
    // Stopped first because DeleteService only marks a service for deletion: a running one would
    // stay registered until it ended, and a new install would be refused meanwhile.
    if (!Stop(service.h)) {
        Fail("", "service remove: " + std::string(kName) + " did not stop within " +
                     std::to_string(kStopWaitMs / 1000) + " s; not removed");
        return kExitService;
    }
    if (!DeleteService(service.h)) {
        return Refused("remove", GetLastError());
    }
    WriteOut(std::string(kName) + " stopped and removed\n");
    return kExitOk;
}

const char* StateText(DWORD state) {
    switch (state) {
        case SERVICE_RUNNING:
            return "running";
        case SERVICE_STOPPED:
            return "stopped";
        case SERVICE_START_PENDING:
            return "starting";
        case SERVICE_STOP_PENDING:
            return "stopping";
        default:
            return "in another state";
    }
}

// The service's command line and start type; false with the reason in `error`.
bool ConfigOf(SC_HANDLE service, std::string& commandLine, DWORD& startType, DWORD& error) {
    DWORD size = 0;
    // Called without a buffer, this fails on purpose and only sets `size` to the bytes needed.
    QueryServiceConfigA(service, nullptr, 0, &size);
    auto buffer = std::make_unique<BYTE[]>(size);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.get());
    if (size == 0 || !QueryServiceConfigA(service, config, size, &size)) {
        error = GetLastError();
        return false;
    }
    // The structure's strings lie in the same buffer, so the path is copied out before the buffer
    // is freed on return.
    commandLine = config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : "";
    startType = config->dwStartType;
    return true;
}

int Status() {
    ScHandle service;
    if (const auto failed = OpenService("status", SC_MANAGER_CONNECT,
                                        SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, service)) {
        return *failed;
    }
    std::string commandLine;
    DWORD startType = 0;
    DWORD error = 0;
    if (!ConfigOf(service.h, commandLine, startType, error)) {
        return Refused("status", error);
    }
    const SERVICE_STATUS_PROCESS status = StatusOf(service.h);
    std::string text = std::string(kName) + ": installed, " + StateText(status.dwCurrentState);
    if (status.dwCurrentState == SERVICE_RUNNING) {
        text += " (process " + std::to_string(status.dwProcessId) + ")";
    }
    text += startType == SERVICE_AUTO_START ? ", started at boot\n" : ", not started at boot\n";
    std::vector<std::string> serveArgs;
    // A command line that does not read back as one of CommandLine's is shown as it stands, since
    // its options cannot be told apart.
    if (!ServeArgsOf(commandLine, serveArgs)) {
        text.append("command line: ").append(commandLine).append(" (not quorvan-ctl's)\n");
    } else {
        text += "serve options:";
        for (const std::string& arg : serveArgs) {
            // Quoted again, so that an argument with a space shows as one and the line can be
            // typed back into an install.
            text.append(1, ' ').append(Quoted(arg));
        }
        text += serveArgs.empty() ? " none\n" : "\n";
    }
    text += "files: " + Folder() + " (serve-token, antennas.txt, serve.log)\n";
    return WriteOut(text) ? kExitOk : kExitOutput;
}

}  // namespace

// The folder common to all users, so that the administrator who installs and the account the
// service runs under get the same path.
std::string Folder() {
    char path[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) !=
        S_OK) {
        return "";
    }
    return std::string(path) + "\\Quorvan";
}

bool MakeFolder(std::string& error) {
    const std::string folder = Folder();
    if (folder.empty()) {
        error = "the system names no folder for programs' data (%ProgramData%)";
        return false;
    }
    std::error_code ec;
    // A folder that exists already is no error here. One that could not be made shows up below,
    // when the access list is set on it.
    std::filesystem::create_directories(folder, ec);
    // Protected: not ProgramData's own list, which lets every user read; the administrators and
    // the system alone, and the same for what is made in it.
    LocalMemory descriptor;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // D:P is a protected list; each entry allows (A) full access (FA), inherited by files and
    // subfolders (OICI), to the system (SY) and the administrators (BA). `dacl` points into the
    // descriptor, which therefore has to live until the list is set.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor.p, nullptr) ||
        !GetSecurityDescriptorDacl(descriptor.p, &present, &dacl, &defaulted)) {
        error = "cannot make the access list of " + folder;
        return false;
    }
    // The PROTECTED flag keeps the parent's inheritable entries out; with
    // DACL_SECURITY_INFORMATION alone they could be merged in again.
    const DWORD set =
        SetNamedSecurityInfoA(const_cast<char*>(folder.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
    if (set != ERROR_SUCCESS) {
        error = "cannot make " + folder + " readable by the administrators alone (error " +
                std::to_string(set) + ")";
        return false;
    }
    return true;
}

std::string Quoted(const std::string& arg) {
    // An empty argument needs its quotes, or it would vanish from the line. Backslashes alone need
    // none: `C:\logs\` goes out unchanged.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        return arg;
    }
    // Backslashes are plain but before a quote, where each is doubled and the quote escaped.
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3 and then the quote, read back as one
        // backslash and a plain quote. Before any other character the run goes out as it was
        // counted.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    // The closing quote follows, so a run at the end is doubled: `C:\my logs\` becomes `"C:\my
    // logs\\"`. Left single, the last backslash would escape that quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& serveArgs) {
    // The program's path is read up to the next quote; a path has none.
    std::string line(1, '"');
    line.append(program).append("\" ").append(kRunMode);
    for (const std::string& arg : serveArgs) {
        line.append(1, ' ').append(Quoted(arg));
    }
    return line;
}

bool ServeArgsOf(const std::string& commandLine, std::vector<std::string>& serveArgs) {
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(Wide(commandLine).c_str(), &n);
    if (argv == nullptr) {
        return false;
    }
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        args.push_back(Narrow(argv[i]));
    }
    // The array and its strings are one block, freed in one call once each string has been copied.
    LocalFree(argv);
    // `"C:\q.exe" service run --names C:\n.txt` splits into five arguments, and the last two are
    // handed out. With fewer than three, or other words in second and third place, `serveArgs` is
    // left untouched.
    if (args.size() < 3 || args[1] != "service" || args[2] != "run") {
        return false;
    }
    serveArgs.assign(args.begin() + 3, args.end());
    return true;
}

}  // namespace service

// Any word but the three compared here goes on to Run, the only branch that needs `given`.
int Service(Options& options, Given& given) {
    if (options.service == "install") {
        return service::Install(options);
    }
    if (options.service == "remove") {
        return service::Remove();
    }
    if (options.service == "status") {
        return service::Status();
    }
    return service::Run(options, given);
}

}  // namespace ctl
