// The ports the switch may be on: their names, their spelling and their limit, for the window's
// Auto Port, the client's --port and the messages that name them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "afxstr.h"

// The ports there are: Com1 to kMaxPortNumber.
inline constexpr int kMaxPortNumber = 16;
// The name of port n: "Com<n>".
CString ComPortName(int n);

// 1 to kMaxPortNumber for ComPortName(1) ... ComPortName(kMaxPortNumber) in any case, else 0.
int PortNumber(std::string_view name);
// "Com3" for any spelling of a valid port name.
std::string CanonicalPortName(std::string_view name);
// "Com1 to Com16", for the messages that name the ports there are.
std::string PortRangeText();

// n for "COM<n>" in any case with n from 1 to max written plainly (no sign, no leading zero,
// nothing after it), else 0.
int ComNumber(std::string_view name, int max);
// What CreateFileA opens for a port name: \\.\ and the name, or a device path (a name that
// begins with '/') as itself.
std::string PortDevicePath(std::string_view name);
// The names joined by ", ", runs of three or more COM names numbered one after the other written
// as a range: "Com1, Com3 to Com5, /dev/ttyUSB9".
std::string PortListText(const std::vector<std::string>& names);
