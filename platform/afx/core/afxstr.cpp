/*
 * Formats text in two passes, one to measure and one to write, so no length limit applies.
 */
#include "afxstr.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list probe;
    // The measuring pass uses up its list, so it gets a copy.
    va_copy(probe, args);
    const int n = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (n < 0) {
        s_.clear();
    } else {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        s_.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(args);
}
