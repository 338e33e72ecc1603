// The client's port names on Windows (COM1 to COM256) and the ports the system lists, in the
// test prefix: COM1 to COM16 and COM20 mapped to $WINEPREFIX/ports/comN.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "port_scan.h"
#include "ports.h"

namespace {

TEST(WindowsPorts, TheClientTakesCom1ToCom256InAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "COM1"},     {"com3", "COM3"},     {"Com16", "COM16"},     {"COM17", "COM17"},
        {"cOm20", "COM20"},   {"COM256", "COM256"}, {"COM257", ""},         {"COM0", ""},
        {"COM020", ""},       {"COM", ""},          {"COM3:", ""},          {"\\\\.\\COM3", ""},
        {"/dev/ttyUSB0", ""}, {"LPT1", ""},         {"COM99999999999", ""}, {"", ""},
    };
    for (const auto& [given, name] : cases) {
        EXPECT_EQ(ClientPortName(given), name) << given;
    }
    EXPECT_EQ(ClientPortsText(), "COM1 to COM256");
    EXPECT_EQ(PortDevicePath("COM20"), "\\\\.\\COM20");
    // The window keeps its own spelling and its sixteen ports.
    EXPECT_EQ(ComPortName(3), CString("Com3"));
    EXPECT_EQ(PortNumber("COM17"), 0);
}

// Wine adds the machine's own serial devices after the mapped ports (COM17 for /dev/ttyS0):
// those may be there too.
TEST(WindowsPorts, TheSystemListsThePrefixsPortsInNumericOrder) {
    std::vector<int> numbers;
    for (const PortInfo& p : SystemPorts()) {
        const int n = ComNumber(p.name, 256);
        ASSERT_NE(n, 0) << p.name;
        EXPECT_EQ(p.name, "COM" + std::to_string(n));
        EXPECT_FALSE(p.description.empty()) << p.name;
        ASSERT_TRUE(numbers.empty() || n > numbers.back()) << "out of order or twice: " << p.name;
        numbers.push_back(n);
    }
    for (int n = 1; n <= 16; ++n) {
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), n), numbers.end()) << "COM" << n;
    }
    EXPECT_NE(std::find(numbers.begin(), numbers.end(), 20), numbers.end()) << "COM20";
    EXPECT_EQ(PortListText({"COM1", "COM2", "COM3", "COM20"}), "COM1 to COM3, COM20");
}

}  // namespace
