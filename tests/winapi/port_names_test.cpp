/*
 * Checks how ResolvePortPath turns a port name into a path with the port directory variable unset,
 * empty or set. Com names go to a fixed device table or to a lower-case name in that directory,
 * plain absolute paths come back unchanged, and other names give an empty string. ScopedEnv puts
 * the variable back after each pass, so passes do not affect each other.
 */
#include <gtest/gtest.h>

#include <string>

#include "serial_fixture.h"
#include "winapi.h"

namespace {

using wintest::ScopedEnv;

struct NameCase {
    const char* name;
    const char* devicePath;  // without QUORVAN_PORT_DIR
    const char* linkName;    // under QUORVAN_PORT_DIR
};

// The rows take both ends of each device range: Com9 is ttyACM0, so Com12 is ttyACM3 (12 - 9).
// Their mixed case shows that case does not matter.
constexpr NameCase kPorts[] = {
    {"\\\\.\\Com1", "/dev/ttyUSB0", "com1"}, {"\\\\.\\com8", "/dev/ttyUSB7", "com8"},
    {"\\\\.\\COM9", "/dev/ttyACM0", "com9"}, {"\\\\.\\Com12", "/dev/ttyACM3", "com12"},
    {"\\\\.\\cOm13", "/dev/ttyS0", "com13"}, {"\\\\.\\Com16", "/dev/ttyS3", "com16"},
};

// Near misses: numbers outside 1 to 16, a leading zero, signs, blanks, a number too long for an
// integer type, and paths with empty, "." or ".." components.
const char* const kNotPorts[] = {
    nullptr,
    "",
    "Com3",
    "COM3:",
    "\\\\.\\",
    "\\\\.\\Com",
    "\\\\.\\Com0",
    "\\\\.\\Com17",
    "\\\\.\\Com01",
    "\\\\.\\Com+3",
    "\\\\.\\Com-3",
    "\\\\.\\Com 3",
    "\\\\.\\Com3x",
    "\\\\.\\Com3 ",
    "\\\\.\\Com3\\",
    "\\\\.\\Com3/../x",
    "\\\\.\\..\\Com3",
    "\\\\.\\Com99999999999999999999999",
    "/",
    "//dev/ttyUSB0",
    "/dev//ttyUSB0",
    "/dev/ttyUSB0/",
    "/dev/./ttyUSB0",
    "/dev/../tmp/x",
    "/..",
    "\\\\.\\/dev/ttyUSB9",
    "\\\\?\\Com3",
    "//./Com3",
    "\\\\.\\Lpt1",
    "\\\\.\\C:",
    " \\\\.\\Com3",
};

TEST(ResolvePortPath, MapsComNToTheDeviceTable) {
    // The cast gives both list elements one type, which the loop needs to deduce it.
    for (const char* dirValue : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env(winapi::kPortDirVariable, dirValue);
        for (const NameCase& c : kPorts) {
            EXPECT_EQ(winapi::ResolvePortPath(c.name), c.devicePath) << c.name;
        }
    }
}

TEST(ResolvePortPath, PortDirReplacesTheDeviceTable) {
    ScopedEnv env(winapi::kPortDirVariable, "/srv/ports");
    for (const NameCase& c : kPorts) {
        EXPECT_EQ(winapi::ResolvePortPath(c.name), std::string("/srv/ports/") + c.linkName)
            << c.name;
    }
    // Nested in the first setting and undone before it; the trailing slash must not be doubled.
    ScopedEnv slash(winapi::kPortDirVariable, "/srv/ports/");
    EXPECT_EQ(winapi::ResolvePortPath("\\\\.\\Com3"), "/srv/ports/com3");
}

TEST(ResolvePortPath, APlainAbsolutePathIsItself) {
    for (const char* dirValue : {static_cast<const char*>(nullptr), "/srv/ports"}) {
        ScopedEnv env(winapi::kPortDirVariable, dirValue);
        // "..switch" only begins with two dots and is no parent component, so it is accepted.
        for (const char* path : {"/dev/ttyUSB9", "/dev/serial/by-id/usb-FTDI_A1-if00-port0",
                                 "/dev/pts/3", "/x", "/home/me/.ports/..switch"}) {
            EXPECT_EQ(winapi::ResolvePortPath(path), path);
        }
    }
}

TEST(ResolvePortPath, AnythingElseNamesNoPort) {
    for (const char* dirValue : {static_cast<const char*>(nullptr), "/srv/ports"}) {
        ScopedEnv env(winapi::kPortDirVariable, dirValue);
        for (const char* name : kNotPorts) {
            EXPECT_EQ(winapi::ResolvePortPath(name), "")
                << (name != nullptr ? name : "nullptr") << " with dir "
                << (dirValue != nullptr ? dirValue : "unset");
        }
    }
}

}  // namespace
