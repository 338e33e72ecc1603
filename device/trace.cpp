#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "afxwin.h"

namespace devtrace {
namespace {

const char* TracePath() {
    const char* path = std::getenv("QUORVAN_TRACE");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

std::FILE* g_file = nullptr;
bool g_failed = false;
std::string g_port;

std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
    return out;
}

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

// One line in one write, so that two programs tracing to one file interleave by lines. The
// caller's last error survives: callers test it after an Open.
void Append(const std::string& what) {
    const DWORD lastError = GetLastError();
    if (g_file == nullptr && !g_failed) {
        g_file = std::fopen(TracePath(), "a");
        g_failed = g_file == nullptr;
        if (g_failed) {
            std::fprintf(stderr, "%s: QUORVAN_TRACE: cannot append to %s\n", AfxGetAppName(),
                         TracePath());
        }
    }
    if (g_file != nullptr) {
        const std::string line = Now() + " " + AfxGetAppName() + " " + what + "\n";
        std::fwrite(line.data(), 1, line.size(), g_file);
        std::fflush(g_file);
    }
    SetLastError(lastError);
}

}  // namespace

const bool g_on = TracePath() != nullptr;

void Opened(const CString& port) {
    if (g_on) {
        g_port = port.str();
    }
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
    Append(g_port + " sent " + Bytes(sent, toSend) + " received " + Bytes(got, received) + " " +
           how + " " + msText);
}

}  // namespace devtrace
