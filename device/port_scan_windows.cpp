// The client's ports on Windows: the COM ports the system lists, from the registry's
// SERIALCOMM key and, where that lists fewer (as under Wine), from the DOS device names.
#include <windows.h>

#include <cwchar>
#include <map>

#include "port_scan.h"
#include "ports.h"

namespace {

constexpr int kMaxComNumber = 256;

std::string Narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    }
    return narrow;
}

std::string ComName(int n) {
    return "COM" + std::to_string(n);
}

// SERIALCOMM: each value is a device (\Device\Serial0) and its data the port's name (COM1).
void FromRegistry(std::map<int, PortInfo>& ports) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t device[256];
        DWORD deviceLength = 256;
        wchar_t data[64] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);  // room for a terminator of our own
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, i, device, &deviceLength, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (r != ERROR_SUCCESS || type != REG_SZ) {
            continue;  // also a name too long to be COMn
        }
        const std::wstring name(data, wcsnlen(data, dataSize / sizeof(wchar_t)));
        if (const int n = ComNumber(Narrow(name), kMaxComNumber); n != 0) {
            ports.emplace(n, PortInfo{ComName(n), Narrow(std::wstring(device, deviceLength))});
        }
    }
    RegCloseKey(key);
}

// Every DOS device name, NUL-separated, the list ending with an empty one.
std::wstring DosDevices() {
    std::wstring names(1 << 16, L'\0');
    for (;;) {
        const DWORD length =
            QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (length != 0) {
            names.resize(length);
            return names;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= (1u << 24)) {
            return {};
        }
        names.resize(names.size() * 2);
    }
}

void FromDosDevices(std::map<int, PortInfo>& ports) {
    const std::wstring names = DosDevices();
    for (std::size_t at = 0; at < names.size() && names[at] != L'\0';) {
        const std::wstring name = names.c_str() + at;
        at += name.size() + 1;
        const int n = ComNumber(Narrow(name), kMaxComNumber);
        if (n == 0 || ports.count(n) != 0) {
            continue;
        }
        wchar_t target[1024] = {};
        const bool known = QueryDosDeviceW(name.c_str(), target, 1024) != 0;
        ports.emplace(n, PortInfo{ComName(n), known ? Narrow(target) : std::string()});
    }
}

}  // namespace

std::vector<PortInfo> SystemPorts() {
    std::map<int, PortInfo> byNumber;
    FromRegistry(byNumber);
    FromDosDevices(byNumber);
    std::vector<PortInfo> ports;
    ports.reserve(byNumber.size());
    for (auto& [n, port] : byNumber) {
        ports.push_back(std::move(port));
    }
    return ports;
}

std::string ClientPortName(std::string_view given) {
    const int n = ComNumber(given, kMaxComNumber);
    return n != 0 ? ComName(n) : std::string();
}

std::string ClientPortsText() {
    return ComName(1) + " to " + ComName(kMaxComNumber);
}
