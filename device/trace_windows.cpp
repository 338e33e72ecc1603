// The trace's file on Windows. Opening a pipe never waits there (a pipe with no free instance
// fails at once); a pipe is written in no-wait mode, so that a reader that does not keep up is a
// failed write. Appends go to the end of the file whatever other programs write.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "trace_file.h"

namespace devtrace {
namespace {

std::string ErrorText(DWORD error) {
    switch (error) {
        case ERROR_PIPE_BUSY:
            return "a pipe with no free instance";
        default:
            return "error " + std::to_string(error);
    }
}

bool Identity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(h, &info) != FALSE;
}

constexpr DWORD kFileAccess =
    FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kPipeAccess =
    FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// Without following a final link; others may read, write, and move it aside meanwhile.
HANDLE OpenFor(const std::string& path, DWORD access, DWORD disposition) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

// \\.\pipe\NAME, or \\SERVER\pipe\NAME.
bool NamesAPipe(const std::string& path) {
    const auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() < 2 || !slash(path[0]) || !slash(path[1])) {
        return false;
    }
    std::size_t i = 2;
    while (i < path.size() && !slash(path[i])) {
        ++i;
    }
    std::string part = path.substr(std::min(i + 1, path.size()), 5);
    for (char& c : part) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return part == "pipe\\" || part == "pipe/";
}

// The lock between programs that turn over the same FILE: a mutex named after it.
HANDLE g_lock = nullptr;

}  // namespace

struct TraceFile::Own {
    HANDLE handle = nullptr;
};

TraceFile::TraceFile() : own_(std::make_unique<Own>()) {}

TraceFile::~TraceFile() {
    Close();
}

bool TraceFile::Open(const std::string& path, std::string& why) {
    Close();
    path_ = path;
    // A pipe is written with FILE_WRITE_DATA, which for a file would not append; and its one
    // instance is taken by the first open, so it must be the right one.
    HANDLE h = NamesAPipe(path) ? OpenFor(path, kPipeAccess, OPEN_EXISTING)
                                : OpenFor(path, kFileAccess, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) {
        why = ErrorText(GetLastError());
        return false;
    }
    own_->handle = h;
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (type == FILE_TYPE_DISK && Identity(h, info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        why = "a link, which the trace does not follow";
        Close();
        return false;
    }
    DWORD mode = PIPE_NOWAIT;
    if (type == FILE_TYPE_PIPE && !SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        why = "a pipe that cannot be written without waiting, " + ErrorText(GetLastError());
        Close();
        return false;
    }
    return true;
}

void TraceFile::Close() {
    if (own_->handle != nullptr) {
        CloseHandle(own_->handle);
        own_->handle = nullptr;
    }
}

bool TraceFile::IsOpen() const {
    return own_->handle != nullptr;
}

bool TraceFile::IsDiskFile() const {
    return own_->handle != nullptr && GetFileType(own_->handle) == FILE_TYPE_DISK;
}

bool TraceFile::StillNamed() const {
    HANDLE named = CreateFileA(
        path_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool same = Identity(named, a) && Identity(own_->handle, b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

std::int64_t TraceFile::Size() const {
    LARGE_INTEGER size{};
    return GetFileSizeEx(own_->handle, &size) ? size.QuadPart : 0;
}

bool TraceFile::TryLock() {
    const std::string name =
        "Local\\quorvan-trace-" + std::to_string(std::hash<std::string>{}(path_));
    g_lock = CreateMutexA(nullptr, FALSE, name.c_str());
    if (g_lock == nullptr) {
        return false;
    }
    const DWORD got = WaitForSingleObject(g_lock, 0);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
        return true;
    }
    CloseHandle(g_lock);
    g_lock = nullptr;
    return false;
}

void TraceFile::Unlock() {
    if (g_lock != nullptr) {
        ReleaseMutex(g_lock);
        CloseHandle(g_lock);
        g_lock = nullptr;
    }
}

bool TraceFile::MoveAside(std::string& why) {
    const std::string aside = path_ + ".1";
    if (!MoveFileExA(path_.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        why = "cannot be renamed to " + aside + ", " + ErrorText(GetLastError());
        return false;
    }
    return true;
}

bool TraceFile::Write(const std::string& line, std::string& why) {
    DWORD written = 0;
    if (!WriteFile(own_->handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        why = ErrorText(GetLastError());
        return false;
    }
    if (written == line.size()) {
        return true;
    }
    why = GetFileType(own_->handle) == FILE_TYPE_PIPE
              ? std::string("its reader does not keep up")
              : "only " + std::to_string(written) + " of the " + std::to_string(line.size()) +
                    " bytes of a line were written";
    return false;
}

}  // namespace devtrace
