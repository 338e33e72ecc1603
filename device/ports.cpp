#include "ports.h"

#include <algorithm>

CString ComPortName(int n) {
    CString strName;
    strName.Format("Com%d", n);
    return strName;
}

int PortNumber(std::string_view name) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (int n = 1; n <= kMaxPortNumber; ++n) {
        const std::string port = ComPortName(n).str();
        if (std::equal(name.begin(), name.end(), port.begin(), port.end(),
                       [&](char a, char b) { return lower(a) == lower(b); })) {
            return n;
        }
    }
    return 0;
}

std::string CanonicalPortName(std::string_view name) {
    return ComPortName(PortNumber(name)).str();
}

std::string PortRangeText() {
    return ComPortName(1).str() + " to " + ComPortName(kMaxPortNumber).str();
}
