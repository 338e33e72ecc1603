// Start-up to the first painted dialog, of quorvan.exe against a bare Win32 dialog of the same
// template, under the same Windows (Wine here): each run starts the program, waits until its
// thread has gone idle for input with the dialog visible (its first painting is done then), and
// closes it. Runs are interleaved, after one warm-up run each that is not counted.
//   startup_timer.exe RUNS PROGRAM BARE
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kTitle = "Quorvan Control Utility";

// Milliseconds from CreateProcess to the first painted dialog; negative on failure.
double StartOnce(const std::string& program) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string command = "\"" + program + "\"";
    const auto start = std::chrono::steady_clock::now();
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return -1;
    }
    HWND window = nullptr;
    for (int i = 0; i < 2000 && window == nullptr; ++i) {
        WaitForInputIdle(pi.hProcess, 10000);
        window = FindWindowA(nullptr, kTitle);
        if (window == nullptr || !IsWindowVisible(window)) {
            window = nullptr;
            Sleep(1);
        }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (window != nullptr) {
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return window != nullptr ? ms : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long long FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return -1;
    }
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: startup_timer.exe RUNS PROGRAM BARE\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string programs[2] = {argv[2], argv[3]};
    std::vector<double> times[2];
    for (int run = -1; run < runs; ++run) {
        for (int p = 0; p < 2; ++p) {
            const double ms = StartOnce(programs[p]);
            if (ms < 0) {
                std::fprintf(stderr, "%s: no dialog\n", programs[p].c_str());
                return 1;
            }
            if (run >= 0) {
                times[p].push_back(ms);
            }
        }
    }
    const char* names[2] = {"quorvan.exe", "bare Win32 dialog"};
    for (int p = 0; p < 2; ++p) {
        std::printf("%-18s median %7.1f ms  min %7.1f ms  (%d runs)  %lld bytes\n", names[p],
                    Median(times[p]), *std::min_element(times[p].begin(), times[p].end()), runs,
                    FileSize(programs[p]));
    }
    std::printf("ratio of medians %.3f\n", Median(times[0]) / Median(times[1]));
    return 0;
}
