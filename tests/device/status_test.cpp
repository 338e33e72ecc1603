// The status byte as the window and the client read it, the mode captions and the port names.
#include "status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports.h"

namespace {

// What a radio group shows for a member index: -1 (no radio) past its last radio.
int Shown(int index, int radios) {
    return index < radios ? index : -1;
}

// Each byte as the status poll shows it (the window's own table of cases, and more): an empty
// field is one the byte leaves as it was. The indicator and the mode as their radios show them.
TEST(SwitchStatus, BytesDecodeAsTheWindowShowsThem) {
    struct Case {
        int s;
        const char* band;
        const char* power;
        std::optional<int> indicator;
        std::optional<int> mode;
        bool bandControl;
    };
    const auto none = std::nullopt;
    const Case cases[] = {
        {0x00, "--------", "Low", -1, 4, false},  // mode code 0 reads as "Disconnect All"
        {0x13, "60M", "Normal", 0, 0, false},
        {0x24, "40M", "Normal", 1, 1, false},
        {0x45, "30M", "Normal", 3, 3, false},
        {0x5A, "10M", "Normal", -1, 4, false},
        {0x61, "160M", "Normal", none, 5, false},
        {0x70, "--------", "Low", none, -1, false},
        {0x7B, "--------", "Normal", none, -1, false},  // band code 11: no band of ours
        {0x0F, "--------", "Normal", -1, 4, false},
        {0x92, "80M", "Normal", 0, none, true},
        {0x9A, "10M", "Normal", 0, none, true},
        {0x80, "--------", "Low", -1, none, true},
        {0xE6, "20M", "Normal", none, none, true},
        {0xFE, "--------", "Normal", none, none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << c.s);
        const SwitchStatus status = DecodeStatus(static_cast<StatusByte>(c.s));
        EXPECT_TRUE(status.answered);
        EXPECT_STREQ(status.band, c.band);
        EXPECT_STREQ(status.power, c.power);
        EXPECT_EQ(status.bandCode, c.s & 0x0F);
        ASSERT_EQ(status.activeAntenna.has_value(), c.indicator.has_value());
        if (c.indicator) {
            EXPECT_EQ(Shown(*status.activeAntenna, 4), *c.indicator);
        }
        ASSERT_EQ(status.mode.has_value(), c.mode.has_value());
        if (c.mode) {
            EXPECT_EQ(Shown(*status.mode, kModeCount), *c.mode);
        }
        EXPECT_EQ(status.bandControl, c.bandControl);
    }
}

TEST(SwitchStatus, NoReplyTellsNothing) {
    // 0xFF would read band code 15, mode code 7 and the flag: it is the absence of an answer.
    const SwitchStatus status = DecodeStatus(NO_REPLY);
    EXPECT_FALSE(status.answered);
    EXPECT_FALSE(status.activeAntenna.has_value());
    EXPECT_FALSE(status.mode.has_value());
}

// Every byte the switch may send decodes to radios that exist and to a band display.
TEST(SwitchStatus, EveryAnswerDecodesToValidRadios) {
    for (int s = 0; s < 0xFF; ++s) {
        SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << s);
        const SwitchStatus status = DecodeStatus(static_cast<StatusByte>(s));
        EXPECT_TRUE(status.answered);
        EXPECT_GE(status.activeAntenna.value_or(0), 0);
        EXPECT_LE(status.activeAntenna.value_or(0), 4);
        EXPECT_GE(status.mode.value_or(0), 0);
        EXPECT_LE(status.mode.value_or(0), kModeNone);
        EXPECT_EQ(status.mode.has_value(), !status.bandControl);
        EXPECT_NE(std::string(status.band), "");
    }
}

TEST(SwitchStatus, ModeCaptions) {
    const char* captions[] = {"Ant 1", "Ant 2", "Ant 3", "Ant 4", "Disconnect All", "Band Control"};
    for (int i = 0; i < kModeCount; ++i) {
        EXPECT_STREQ(ModeCaption(i), captions[i]);
    }
    EXPECT_STREQ(ModeCaption(kModeDisconnectAll), "Disconnect All");
    EXPECT_STREQ(ModeCaption(kModeBandControl), "Band Control");
    for (int i : {kModeNone, -1, 7}) {
        EXPECT_STREQ(ModeCaption(i), "") << i;
    }
}

TEST(Ports, NamesTheirSpellingAndTheirLimit) {
    const std::pair<const char*, int> cases[] = {
        {"Com1", 1},  {"com3", 3}, {"COM16", 16},     {"cOm9", 9}, {"Com17", 0}, {"Com0", 0},
        {"Com03", 0}, {"Com", 0},  {"/dev/ttyS0", 0}, {"", 0},     {"Com3 ", 0}, {"Com1x", 0},
    };
    for (const auto& [name, number] : cases) {
        EXPECT_EQ(PortNumber(name), number) << name;
    }
    EXPECT_EQ(CanonicalPortName("com12"), "Com12");
    EXPECT_EQ(ComPortName(kMaxPortNumber), CString("Com16"));
    EXPECT_EQ(PortRangeText(), "Com1 to Com16");
}

TEST(Ports, TheClientsNamesBeyondTheTable) {
    const std::pair<const char*, int> numbers[] = {
        {"COM256", 256}, {"com20", 20}, {"COM257", 0}, {"COM020", 0},
        {"COM0", 0},     {"COM", 0},    {"COM2x", 0},  {"COM99999999999999999999", 0},
    };
    for (const auto& [name, number] : numbers) {
        EXPECT_EQ(ComNumber(name, 256), number) << name;
    }
    EXPECT_EQ(PortDevicePath("Com3"), "\\\\.\\Com3");
    EXPECT_EQ(PortDevicePath("COM200"), "\\\\.\\COM200");
    EXPECT_EQ(PortDevicePath("/dev/ttyUSB9"), "/dev/ttyUSB9");
    // Runs of three or more as a range; other names one by one, in the order given.
    const std::pair<std::vector<std::string>, const char*> lists[] = {
        {{}, ""},
        {{"Com1"}, "Com1"},
        {{"Com1", "Com2"}, "Com1, Com2"},
        {{"Com1", "Com3", "Com4", "Com5", "Com7"}, "Com1, Com3 to Com5, Com7"},
        {{"Com15", "Com16", "/dev/ttyUSB9", "/dev/ttyUSB10"},
         "Com15, Com16, /dev/ttyUSB9, /dev/ttyUSB10"},
        {{"COM1", "COM2", "COM3", "COM20"}, "COM1 to COM3, COM20"},
    };
    for (const auto& [names, text] : lists) {
        EXPECT_EQ(PortListText(names), text);
    }
}

}  // namespace
