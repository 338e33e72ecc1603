/*
 * Makes, reads and lists port names. ComNumber is the one parser: PortNumber calls it with this
 * program's limit, and PortListText with a far larger one so that other COM numbers form ranges
 * too. All functions work on text alone and open no port.
 */
#include "ports.h"

#include <cctype>

CString ComPortName(int n) {
    CString strName;
    strName.Format("Com%d", n);
    return strName;
}

int PortNumber(std::string_view name) {
    return ComNumber(name, kMaxPortNumber);
}

std::string CanonicalPortName(std::string_view name) {
    // The name must be valid: any other has number 0 and would come out as "Com0", so check
    // PortNumber first.
    return ComPortName(PortNumber(name)).str();
}

std::string PortRangeText() {
    return ComPortName(1).str() + " to " + ComPortName(kMaxPortNumber).str();
}

int ComNumber(std::string_view name, int max) {
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    if (name.size() < 4 || lower(name[0]) != 'c' || lower(name[1]) != 'o' ||
        lower(name[2]) != 'm' || name[3] < '1' || name[3] > '9') {
        return 0;
    }
    int n = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        n = n * 10 + (c - '0');
        if (n > max) {
            return 0;  // also stops long digit runs before they overflow
        }
    }
    return n;
}

std::string PortDevicePath(std::string_view name) {
    if (!name.empty() && name[0] == '/') {
        return std::string(name);
    }
    return "\\\\.\\" + std::string(name);
}

std::string PortListText(const std::vector<std::string>& names) {
    constexpr int kAny = 1 << 20;
    // The next name continues a run when it is the same word with the next number.
    const auto follows = [](const std::string& a, const std::string& b) {
        // The last test compares the first three letters exactly, so "Com3" and "COM4" do not join
        // into one range.
        const int n = ComNumber(a, kAny);
        return n != 0 && ComNumber(b, kAny) == n + 1 && a.compare(0, 3, b, 0, 3) == 0;
    };
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::size_t last = i;
        while (last + 1 < names.size() && follows(names[last], names[last + 1])) {
            ++last;
        }
        text += (text.empty() ? "" : ", ") + names[i];
        // A run of two stays a plain list, its second name being added on the next pass.
        if (last >= i + 2) {
            text += " to " + names[last];
            i = last;
        }
    }
    return text;
}
