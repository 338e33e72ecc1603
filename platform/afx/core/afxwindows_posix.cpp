// The window system on POSIX: the framework answers winapi's window calls itself.

#include "afximpl.h"

namespace afx::detail {

void InstallWindowSystem() {
    winapi::SetWindowSystem(&Windows());
}

int SystemMetric(int index) {
    return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}

BOOL DrawModuleIcon(HDC /*hdc*/, int /*x*/, int /*y*/, HICON /*icon*/) {
    return FALSE;
}

HICON LoadModuleIcon(HINSTANCE /*instance*/, LPCSTR /*name*/) {
    return nullptr;
}

}  // namespace afx::detail
