// Where the per-user files are on Windows (the roaming application data folder), and the names
// file's reading.
#include <windows.h>

#include <cstdlib>

#include "names.h"

namespace ctl {
namespace {

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

std::string Unreadable(const std::string& path, DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return path + ": cannot be read: No such file or directory";
        default:
            return path + ": cannot be read (error " + std::to_string(error) + ")";
    }
}

}  // namespace

// An empty result means that APPDATA is unset or empty, so there is no per-user folder.
std::string UserConfigFile(const std::string& name) {
    if (const char* appData = std::getenv("APPDATA"); appData != nullptr && appData[0] != '\0') {
        return std::string(appData) + "\\Quorvan\\" + name;
    }
    return "";
}

std::string DefaultNamesPath() {
    return UserConfigFile("antennas.txt");
}

// missing is set only when the file or its folder does not exist; other failures leave it false,
// with the reason in error. text holds the file's contents only when true is returned.
bool ReadNamesFile(const std::string& path, std::string& text, bool& missing, std::string& error) {
    missing = false;
    // Asked before opening, because CreateFileA without FILE_FLAG_BACKUP_SEMANTICS refuses a
    // directory with access denied, which would hide the real reason.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = path + ": cannot be read: Is a directory";
        return false;
    }
    const Handle in{CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (in.h == INVALID_HANDLE_VALUE) {
        // Saved at once, before another call can replace it.
        const DWORD code = GetLastError();
        missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error = Unreadable(path, code);
        return false;
    }
    // A named pipe's read waits for its server, a console's for a key.
    if (GetFileType(in.h) != FILE_TYPE_DISK) {
        error = path + ": not a regular file, not a names file";
        return false;
    }
    // One byte over the limit, so that a longer file can be told from one that just fits.
    text.resize(kMaxNamesFileBytes + 1);
    std::size_t got = 0;
    // n starts at 1 only to enter the loop; a successful read of 0 bytes is the end of the file.
    for (DWORD n = 1; got < text.size() && n > 0; got += n) {
        if (!ReadFile(in.h, text.data() + got, static_cast<DWORD>(text.size() - got), &n,
                      nullptr)) {
            error = Unreadable(path, GetLastError());
            return false;
        }
    }
    text.resize(got);
    return true;
}

}  // namespace ctl
