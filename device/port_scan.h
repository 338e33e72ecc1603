// The client's ports (quorvan-ctl): the names it takes and the ports it scans, as this system
// has them. The window's Auto Port keeps to Com1 to Com16 (ports.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct PortInfo {
    // As the client names it: Com3 or a device path such as /dev/ttyUSB9 on Linux, COM20 on
    // Windows.
    std::string name;
    // What the system says it is. Linux: the path ComN leads to (left out for a device path),
    // " -> " the device a link leads to, and the device's names in /dev/serial/by-id in
    // brackets. Windows: the registry's device name (\Device\Serial0) or QueryDosDevice's
    // target.
    std::string description;
    // Whether its device is there (Linux: the path leads to a character device).
    bool present = true;
    // The device it leads to, the same for two names of one port (Linux: the real path of a
    // present port); empty for a port that is no other's.
    std::string device = {};
};

// The ports a scan tries, in the order it tries them. Linux: Com1 to Com16 (also those whose
// device is absent), then the other ttyUSBn and ttyACMn present that the table does not already
// lead to, USB first, each in numeric order. With QUORVAN_PORT_DIR set that directory stands for
// /dev: the extra ports are those in it, and serial/by-id in it holds their other names.
// Windows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM and the COM devices QueryDosDevice
// knows, COM1 to COM256, in numeric order.
std::vector<PortInfo> SystemPorts();

// The port that a name the user gave stands for, spelt as the client spells it; empty when it
// names none. Linux: Com1 to Com16 in any case ("Com3"), or an absolute path as given. Windows:
// COM1 to COM256 in any case ("COM20").
std::string ClientPortName(std::string_view given);
// What ClientPortName takes, for the line that refuses another name.
std::string ClientPortsText();
