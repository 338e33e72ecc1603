// serve's system part on Windows: the system's generator, the token under %APPDATA% with an
// access list of this user's alone, the computer's name, and a clean stop on Ctrl+C.
#include <winsock2.h>
// After winsock2.h.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "client.h"
#include "names.h"
#include "serve_guard.h"
#include "serve_platform.h"

namespace ctl::serve {
namespace {

constexpr std::size_t kTokenBytes = 32;

volatile LONG g_stopEvent = -1;

// The exit codes of quorvan-ctl's ending on Windows: 128 plus the signal the event stands for.
int ExitCodeOf(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return 128 + 2;
        case CTRL_BREAK_EVENT:
            return 128 + 3;
        default:
            return 128 + 1;  // the console closed, the user logged off, the system shuts down
    }
}

BOOL WINAPI StopOnEvent(DWORD event) {
    if (InterlockedCompareExchange(&g_stopEvent, static_cast<LONG>(event), -1) != -1) {
        ExitProcess(static_cast<UINT>(ExitCodeOf(event)));  // the second: at once
    }
    g_stop = 1;
    return TRUE;
}

std::string LastErrorText(const std::string& what) {
    return what + " (error " + std::to_string(GetLastError()) + ")";
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

struct LocalMemory {
    void* p = nullptr;
    ~LocalMemory() { LocalFree(p); }
};

// This user's SID as text ("S-1-5-21-..."); empty when it cannot be had.
std::string UserSid() {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h)) {
        return "";
    }
    DWORD size = 0;
    GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<unsigned char[]>(size);
    char* text = nullptr;
    if (!GetTokenInformation(token.h, TokenUser, buffer.get(), size, &size) ||
        !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
        return "";
    }
    std::string sid = text;
    LocalFree(text);
    return sid;
}

// Whether an entry that lets read is for this user, the system or the administrators only.
bool OnlyOwnersRead(PACL dacl, PSID owner) {
    if (dacl == nullptr) {
        return false;  // no access list: everyone may
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            return false;
        }
        const auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const ACCESS_MASK reads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
        PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if ((ace->Mask & reads) != 0 && !EqualSid(sid, owner) &&
            !IsWellKnownSid(sid, WinLocalSystemSid) &&
            !IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
            return false;
        }
    }
    return true;
}

bool MakeToken(const std::string& path, std::string& token, std::string& error) {
    unsigned char bytes[kTokenBytes];
    if (!RandomBytes(bytes, sizeof bytes)) {
        error = "no random bytes for the token";
        return false;
    }
    token = Hex(bytes, sizeof bytes);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Protected: nothing inherited from the folder, this user and the system only.
    const std::string sddl = "D:P(A;;FA;;;" + UserSid() + ")(A;;FA;;;SY)";
    LocalMemory descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor.p, nullptr)) {
        error = LastErrorText("cannot make the token's access list");
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.p, FALSE};
    const std::string temp = path + ".new-" + std::to_string(GetCurrentProcessId());
    bool written = false;
    {
        Handle out;
        out.h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        const std::string line = token + "\r\n";
        DWORD done = 0;
        written = out.h != INVALID_HANDLE_VALUE &&
                  WriteFile(out.h, line.data(), static_cast<DWORD>(line.size()), &done, nullptr) &&
                  done == line.size() && FlushFileBuffers(out.h);
    }
    // Whole or not at all.
    if (!written || !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        error = LastErrorText("cannot write " + path);
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

// Only this user, the system and the administrators may read it.
bool OwnersOnly(HANDLE in, const std::string& path, std::string& error) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    LocalMemory descriptor;
    if (GetSecurityInfo(in, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &descriptor.p) != ERROR_SUCCESS ||
        !OnlyOwnersRead(dacl, owner)) {
        error = path + ": others may read it: let only your user read it";
        return false;
    }
    return true;
}

bool ReadToken(HANDLE in, const std::string& path, std::string& token, std::string& error) {
    if (!OwnersOnly(in, path, error)) {
        return false;
    }
    char buf[512];
    DWORD n = 0;
    if (!ReadFile(in, buf, sizeof buf, &n, nullptr)) {
        error = LastErrorText("cannot read " + path);
        return false;
    }
    return TokenFromFileText(std::string(buf, n), path, token, error);
}

}  // namespace

bool RandomBytes(unsigned char* out, std::size_t n) {
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
           0;
}

std::string DefaultTokenPath() {
    return UserConfigFile("serve-token");
}

bool LoadToken(const std::string& path, std::string& token, bool& made, std::string& error) {
    made = false;
    Handle in;
    in.h = CreateFileA(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (in.h == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
        made = MakeToken(path, token, error);
        return made;
    }
    if (in.h == INVALID_HANDLE_VALUE) {
        error = LastErrorText("cannot read " + path);
        return false;
    }
    return ReadToken(in.h, path, token, error);
}

void SetListenOptions(net::Socket s) {
    // Windows' SO_REUSEADDR would let another program take the port over.
    const BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

bool PrivateFile(const std::string& path, std::string& error) {
    Handle in;
    in.h = CreateFileA(path.c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (in.h == INVALID_HANDLE_VALUE) {
        error = LastErrorText("cannot read " + path);
        return false;
    }
    return OwnersOnly(in.h, path, error);
}

std::string MachineName() {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) {
        return "";
    }
    return name;
}

void InstallStopHandlers() {
    SetConsoleCtrlHandler(StopOnEvent, TRUE);
}

int StopSignal() {
    const LONG event = g_stopEvent;
    return event < 0 ? 0 : ExitCodeOf(static_cast<DWORD>(event)) - 128;
}

void EndNow(int exitCode) {
    // The system closes the port's handle with the process.
    ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace ctl::serve
