// The module on POSIX: the executable's path and the one instance handle.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "afximpl.h"

namespace {

// The module's only instance handle; an opaque value like every handle.
HINSTANCE const kModuleHandle = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000));

}  // namespace

std::string afx::detail::ExecutablePath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n))
                 : std::string(program_invocation_short_name);
}

HINSTANCE AfxGetResourceHandle() {
    return kModuleHandle;
}
