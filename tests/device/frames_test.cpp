/*
 * Checks how command frames are built and how band-map replies and status bytes are decoded, as
 * plain values with no port involved. Expected frames are written out byte by byte, so a changed
 * bit fails against a literal. Packing and unpacking are tested apart, then one fed into the
 * other, because they are not full inverses: an entry of -1 packs to nibble 0, which unpacks as 0.
 */
#include "frames.h"

#include <gtest/gtest.h>

#include "band_map.h"

#include <string>

namespace {

// Entries not listed stay -1, since 0 would already mean an antenna. The list must not be longer
// than the map.
BandMap Map(std::initializer_list<int> entries) {
    BandMap m{};
    m.fill(-1);
    int i = 0;
    for (int e : entries) {
        m[i++] = e;
    }
    return m;
}

BandMap All(int v) {
    BandMap m{};
    m.fill(v);
    return m;
}

// Takes ints so that loop variables and table fields fit in the braces without a narrowing error.
// Bytes not listed stay zero.
CommandFrame F(std::initializer_list<int> bytes) {
    CommandFrame f{};
    int i = 0;
    for (int b : bytes) {
        f[i++] = static_cast<std::uint8_t>(b);
    }
    return f;
}

TEST(Frames, FixedFramesByteForByte) {
    EXPECT_EQ(BuildProbeFrame(), F({0xFA, 0x78, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BuildBandControlFrame(), F({0xFA, 0x43, 0, 0, 0, 0, 0, 0x06}));
    EXPECT_EQ(BuildReadBandMapFrame(), F({0xFA, 0x62, 0, 0, 0, 0, 0, 0}));
    // The select frame carries its number unchanged, whereas map entries are packed one higher.
    for (int antenna = 0; antenna <= 4; ++antenna) {
        EXPECT_EQ(BuildSelectAntennaFrame(antenna), F({0xFA, 0x41, antenna, 0, 0, 0, 0, 0}));
    }
}

// Each nibble is the entry plus one, high nibble first, so {0, 3} packs to 0x14 and -1 to 0. The
// last byte is likewise the mode plus one.
TEST(Frames, StorePacksNibblesAndModeCode) {
    struct Case {
        BandMap map;
        int mode;
        CommandFrame expected;
    } cases[] = {
        {All(-1), -1, F({0xFA, 0x42, 0, 0, 0, 0, 0, 0})},
        {All(3), 5, F({0xFA, 0x42, 0x44, 0x44, 0x44, 0x44, 0x44, 0x06})},
        {Map({0, 3}), 0, F({0xFA, 0x42, 0x14, 0, 0, 0, 0, 0x01})},
        {Map({-1, 1}), 1, F({0xFA, 0x42, 0x02, 0, 0, 0, 0, 0x02})},
        {Map({2, -1}), 2, F({0xFA, 0x42, 0x30, 0, 0, 0, 0, 0x03})},
        // "Disconnect All" is mode code 5 here, though antenna 0 in the select frame.
        {All(0), 4, F({0xFA, 0x42, 0x11, 0x11, 0x11, 0x11, 0x11, 0x05})},
        {Map({0, 1, 2, 3, -1, 0, 1, 2, 3, -1}), 3,
         F({0xFA, 0x42, 0x12, 0x34, 0x01, 0x23, 0x40, 0x04})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildStoreBandMapFrame(c.map, c.mode), c.expected) << "mode " << c.mode;
    }
}

// Nibbles 1 to 4 become 0 to 3 and the others tried become 0: 0x24 gives 1 and 3, 0x5F gives 0 and
// 0.
TEST(Frames, UnpackMapsEveryNibbleIntoAnAntenna) {
    struct Case {
        int byte;
        int hi, lo;
    } cases[] = {
        {0x00, 0, 0}, {0x5F, 0, 0}, {0x41, 3, 0}, {0x24, 1, 3},
        {0x11, 0, 0}, {0x44, 3, 3}, {0xF5, 0, 0}, {0x32, 2, 1},
    };
    for (const auto& c : cases) {
        BandMap map = All(-1);
        int mode = -1;
        UnpackBandMapReply(F({0, 0, c.byte, 0, 0, 0, 0, 0}), map, mode);
        EXPECT_EQ(map[0], c.hi) << std::hex << c.byte;
        EXPECT_EQ(map[1], c.lo) << std::hex << c.byte;
    }
}

// Codes 1 to 6 stand for modes 0 to 5; 0 and values above 6 fall back to 0.
TEST(Frames, UnpackModeByte) {
    const std::pair<int, int> cases[] = {{0x00, 0}, {0x01, 0}, {0x05, 4}, {0x06, 5},
                                         {0x07, 0}, {0x80, 0}, {0xFF, 0}};
    for (auto [byte, expected] : cases) {
        BandMap map{};
        int mode = -1;
        UnpackBandMapReply(F({0, 0, 0, 0, 0, 0, 0, byte}), map, mode);
        EXPECT_EQ(mode, expected) << std::hex << byte;
    }
}

TEST(Frames, RoundTripAndWhatUnpackingTurnsIntoAntennaOne) {
    // A full map comes back unchanged from its own store frame.
    const BandMap full = {0, 1, 2, 3, 3, 2, 1, 0, 1, 2};
    BandMap map = All(-1);
    int mode = -1;
    // A store frame can serve as a reply because both keep the map in bytes 2 to 6 and the mode in
    // byte 7.
    UnpackBandMapReply(BuildStoreBandMapFrame(full, 5), map, mode);
    EXPECT_EQ(map, full);
    EXPECT_EQ(mode, 5);

    // None (-1) comes back as antenna 1, no mode as "Ant 1".
    UnpackBandMapReply(BuildStoreBandMapFrame(Map({2, -1, 3}), -1), map, mode);
    EXPECT_EQ(map, (BandMap{2, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(mode, 0);

    // Three bytes then nothing: the bytes that did not come read as zero.
    UnpackBandMapReply(F({0xFA, 0x62, 0x24}), map, mode);
    EXPECT_EQ(map, (BandMap{1, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(mode, 0);

    // A failed read of the read frame: FF 62 and zeros.
    UnpackBandMapReply(F({0xFF, 0x62, 0, 0, 0, 0, 0, 0}), map, mode);
    // Unpacking does not report the 0xFF, so a caller has to detect the failure beforehand.
    EXPECT_EQ(map, All(0));
    EXPECT_EQ(mode, 0);
}

// The band is the low four bits, the mode the next three and the flag the top bit: 0x9A reads as
// 10, 1 and true.
TEST(Frames, StatusFields) {
    struct Case {
        int s;
        int band, mode;
        bool flag;
    } cases[] = {
        {0x00, 0, 0, false}, {0x9A, 10, 1, true}, {0x13, 3, 1, false},
        {0x70, 0, 7, false}, {0xFE, 14, 7, true}, {0xFF, 15, 7, true},
    };
    for (const auto& c : cases) {
        const auto s = static_cast<StatusByte>(c.s);
        EXPECT_EQ(StatusBandCode(s), c.band) << std::hex << c.s;
        EXPECT_EQ(StatusModeCode(s), c.mode) << std::hex << c.s;
        EXPECT_EQ(StatusFlag(s), c.flag) << std::hex << c.s;
    }
    // 0xFF is the absence of an answer, whatever its fields would read.
    EXPECT_EQ(NO_REPLY, 0xFF);
}

TEST(Frames, BandNames) {
    const char* names[] = {"160M", "80M", "60M", "40M", "30M", "20M", "17M", "15M", "12M", "10M"};
    for (int code = 1; code <= 10; ++code) {
        EXPECT_STREQ(GetBandName(code), names[code - 1]);
    }
    // The four-bit band field can deliver 0 and 11 to 15, so these must give an empty string, not
    // a null pointer.
    for (int code : {0, 11, 12, 13, 14, 15, -1, 255}) {
        EXPECT_STREQ(GetBandName(code), "") << code;
    }
}

}  // namespace
