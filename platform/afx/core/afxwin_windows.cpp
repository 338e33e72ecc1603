// The module on Windows: the executable's path and its instance handle.

#include <string>

#include "afximpl.h"

std::string afx::detail::ExecutablePath() {
    char buffer[4096];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

HINSTANCE AfxGetResourceHandle() {
    // The resources the module carries are found only through its own handle.
    return reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));
}
