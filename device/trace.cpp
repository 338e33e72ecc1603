#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messages.h"
#include "trace_file.h"

namespace devtrace {
namespace {

const char* TracePath() {
    const char* path = std::getenv("QUORVAN_TRACE");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

// Past this FILE becomes FILE.1: some 15 hours of the window polling twice a second.
constexpr std::int64_t kTurnOverBytes = std::int64_t{8} * 1024 * 1024;

TraceLog& Log() {
    static TraceLog log(TracePath(), kTurnOverBytes);
    return log;
}

// One writer at a time: the client's scan probes ports in threads of their own.
std::mutex g_writeMutex;
bool g_failed = false;  // guarded by g_writeMutex
// While a port of ours is open its lines wait here: a trace that is slow or fails never holds up
// an exchange, nor keeps the port from the other program. The port is the thread's, as
// CComPort's handle is. Kept by thread id, not in thread_local strings, which mingw-w64's static
// runtime fails to destroy at a thread's end.
struct Held {
    std::string port;
    std::vector<std::string> lines;
};
std::mutex g_heldMutex;
std::map<std::thread::id, Held> g_held;  // guarded by g_heldMutex

std::string HeldPort() {
    const std::lock_guard<std::mutex> lock(g_heldMutex);
    const auto held = g_held.find(std::this_thread::get_id());
    return held != g_held.end() ? held->second.port : std::string();
}

}  // namespace

std::string UtcNow(bool withMilliseconds) {
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char out[48];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    std::string text = out;
    if (withMilliseconds) {
        std::snprintf(out, sizeof out, ".%03d", static_cast<int>(time.subseconds().count()));
        text += out;
    }
    return text + "Z";
}

namespace {

std::string Bytes(const BYTE* bytes, DWORD n) {
    if (n == 0) {
        return "-";
    }
    std::string s;
    for (DWORD i = 0; i < n; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", bytes[i]);
        s += buf;
    }
    return s;
}

// One line in one write, so that two programs tracing to one file interleave by whole lines.
// The first failure is said once, and the trace stops there.
void Write(const std::string& line) {
    const std::lock_guard<std::mutex> lock(g_writeMutex);
    if (g_failed) {
        return;
    }
    std::string why;
    if (!Log().Append(line, why)) {
        g_failed = true;
        const std::string& name = DeviceProgramName();
        std::fprintf(stderr, "%s%sQUORVAN_TRACE: %s: %s; the trace is off\n", name.c_str(),
                     name.empty() ? "" : ": ", TracePath(), why.c_str());
    }
}

// The caller's last error survives: callers test it after an Open.
void Append(const std::string& what) {
    const DWORD lastError = GetLastError();
    std::string line = UtcNow(true) + " " + DeviceProgramName() + " " + what + "\n";
    {
        const std::lock_guard<std::mutex> lock(g_heldMutex);
        const auto held = g_held.find(std::this_thread::get_id());
        if (held != g_held.end()) {
            held->second.lines.push_back(std::move(line));
            line.clear();
        }
    }
    if (!line.empty()) {
        Write(line);
    }
    SetLastError(lastError);
}

}  // namespace

const bool g_on = TracePath() != nullptr;

void Opened(const CString& port) {
    if (g_on) {
        const std::lock_guard<std::mutex> lock(g_heldMutex);
        g_held[std::this_thread::get_id()] = Held{port.str(), {}};
    }
}

void Released() {
    if (!g_on) {
        return;
    }
    const DWORD lastError = GetLastError();
    std::vector<std::string> lines;
    {
        const std::lock_guard<std::mutex> lock(g_heldMutex);
        const auto held = g_held.find(std::this_thread::get_id());
        if (held != g_held.end()) {
            lines.swap(held->second.lines);
            g_held.erase(held);
        }
    }
    for (const auto& line : lines) {
        Write(line);
    }
    SetLastError(lastError);
}

void OpenFailed(const CString& port) {
    if (g_on) {
        Append(port.str() + " open failed, error " + std::to_string(GetLastError()));
    }
}

void Exchange(Clock::time_point start, const BYTE* sent, DWORD toSend, BOOL wrote, DWORD written,
              DWORD requested, BOOL read, const BYTE* got, DWORD received, DWORD readError) {
    if (!g_on) {
        return;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::string how;
    if (!wrote || written == 0) {
        how = "write failed, ";
    } else if (written < toSend) {
        how = "written in part, ";
    }
    if (!read) {
        how += "read failed, error " + std::to_string(readError);
    } else if (received == 0) {
        how += "no answer";
    } else if (received < requested) {
        how += "short answer";
    } else {
        how += "answered";
    }
    char msText[32];
    std::snprintf(msText, sizeof msText, "%.1f ms", ms);
    Append(HeldPort() + " sent " + Bytes(sent, toSend) + " received " + Bytes(got, received) + " " +
           how + " " + msText);
}

bool TraceLog::Append(const std::string& line, std::string& why) {
    if (!file_.IsOpen() && !file_.Open(path_, why)) {
        return false;
    }
    if (file_.IsDiskFile()) {
        // Another program turned it over, or the user removed it: on in the one named now.
        if (!file_.StillNamed() && !file_.Open(path_, why)) {
            return false;
        }
        const auto bytes = static_cast<std::int64_t>(line.size());
        const std::int64_t size = file_.Size();
        if (size > 0 && size + bytes > limit_ && !TurnOver(bytes, why)) {
            return false;
        }
    }
    return file_.Write(line, why);
}

// Under the lock, so that of two programs that find FILE full only the first moves it aside and
// the second goes on in the new FILE. One that finds the lock taken writes its line where it is.
bool TraceLog::TurnOver(std::int64_t bytes, std::string& why) {
    if (!file_.TryLock()) {
        return true;
    }
    bool moved = true;
    if (file_.StillNamed() && file_.Size() + bytes > limit_) {
        moved = file_.MoveAside(why);
    }
    file_.Unlock();
    return moved && file_.Open(path_, why);
}

}  // namespace devtrace
