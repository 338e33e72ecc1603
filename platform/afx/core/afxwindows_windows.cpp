// The window system on Windows: the system's own calls stay in place; the framework asks the
// system for metrics and for the icons the executable carries.

#include "afximpl.h"

namespace afx::detail {

void InstallWindowSystem() {}

int SystemMetric(int index) {
    return ::GetSystemMetrics(index);
}

BOOL DrawModuleIcon(HDC hdc, int x, int y, HICON icon) {
    return ::DrawIcon(hdc, x, y, icon);  // the module's own icon, into a real context
}

HICON LoadModuleIcon(HINSTANCE instance, LPCSTR name) {
    return ::LoadIconA(instance, name);
}

}  // namespace afx::detail
