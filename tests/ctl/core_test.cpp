// The client's pure parts: its command line, the status byte and band map as text, band edges
// and rigctld's answers.
#include <gtest/gtest.h>

#include "args.h"
#include "band_edges.h"
#include "ports.h"
#include "rig_client.h"
#include "status_text.h"

namespace ctl {
namespace {

TEST(CtlArgs, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        Command command;
        std::string detail;  // the error's start, or what was parsed
    } cases[] = {
        {{"find"}, true, Command::Find, ""},
        {{"--port", "com3", "status", "--json", "--watch"},
         true,
         Command::Status,
         "Com3 json watch"},
        {{"status", "--port=COM16"}, true, Command::Status, "Com16"},
        // Short options as getopt takes them: -p's value attached or next, letters bundled.
        {{"-p", "Com3", "status", "-j"}, true, Command::Status, "Com3 json"},
        {{"-pcom3", "status", "-jw"}, true, Command::Status, "Com3 json watch"},
        {{"status", "-wjp", "Com4"}, true, Command::Status, "Com4 json watch"},
        {{"map", "-j"}, true, Command::Map, "json"},
        {{"-h"}, true, Command::Help, ""},
        {{"select", "1", "-h"}, true, Command::Help, ""},
        {{"-V"}, true, Command::Version, ""},
        {{"-p"}, false, Command::Help, "-p needs a value"},
        {{"status", "-jp"}, false, Command::Help, "-p needs a value"},
        {{"-p", "Com17", "status"}, false, Command::Help, "'Com17' is no port"},
        {{"status", "-jx"}, false, Command::Help, "unknown option '-x'"},
        {{"status", "--j"}, false, Command::Help, "unknown option '--j'"},
        {{"select", "1", "-w"}, false, Command::Help, "--watch is not"},
        {{"follow", "--rig", "h:1", "-j"}, false, Command::Help, "--json is not"},
        {{"select", "3"}, true, Command::Select, "3"},
        {{"select", "none"}, true, Command::Select, "0"},
        {{"select", "band"}, true, Command::Select, "-1"},
        {{"map"}, true, Command::Map, ""},
        {{"map", "--json"}, true, Command::Map, "json"},
        {{"map", "set", "160M=1", "10m=-"}, true, Command::MapSet, "160M=1 10m=-"},
        {{"follow", "--rig", "localhost:4532", "--outside", "none"},
         true,
         Command::Follow,
         "localhost 4532 none"},
        {{"follow", "--rig=[::1]:4532"}, true, Command::Follow, "::1 4532 keep"},
        {{"status", "--help"}, true, Command::Help, ""},
        {{"--version"}, true, Command::Version, ""},
        {{}, false, Command::Help, "no command"},
        {{"select", "5"}, false, Command::Help, "select takes"},
        {{"select"}, false, Command::Help, "select takes"},
        {{"--port", "Com17", "status"}, false, Command::Help, "'Com17' is no port"},
        {{"--port", "Com03", "status"}, false, Command::Help, "'Com03' is no port"},
        {{"--port", "/dev/ttyS0", "status"}, false, Command::Help, "'/dev/ttyS0' is no port"},
        {{"--port"}, false, Command::Help, "--port needs a value"},
        {{"map", "set"}, false, Command::Help, "map set needs"},
        {{"map", "--json", "set", "1111111111"}, false, Command::Help, "--json is not"},
        {{"select", "1", "--watch"}, false, Command::Help, "--watch is not"},
        {{"follow"}, false, Command::Help, "follow needs --rig"},
        {{"follow", "--rig", "localhost"}, false, Command::Help, "'localhost' is not HOST:PORT"},
        {{"follow", "--rig", "h:99999"}, false, Command::Help, "'h:99999' is not"},
        {{"follow", "--rig", "h:1", "--outside", "off"}, false, Command::Help, "--outside takes"},
        {{"status", "--rig", "h:1"}, false, Command::Help, "--rig is not"},
        {{"status", "-x"}, false, Command::Help, "unknown option '-x'"},
        // A malformed map set is a usage error of the command line, before any port.
        {{"map", "set", "160M=9"}, false, Command::Help, "'160M=9': the antenna is"},
        {{"map", "set", "99M=1"}, false, Command::Help, "'99M=1': BAND=ANTENNA expected"},
        {{"map", "set", "12345"}, false, Command::Help, "'12345': ten digits"},
        {{"release", "com3"}, true, Command::Release, "Com3"},
        {{"--port", "Com16", "release"}, true, Command::Release, "Com16"},
        {{"release"}, false, Command::Help, "release takes one port"},
        {{"--port", "Com1", "release", "Com2"}, false, Command::Help, "release takes one port"},
        {{"release", "/dev/ttyS0"}, false, Command::Help, "'/dev/ttyS0' is no port"},
        {{"frobnicate"}, false, Command::Help, "unknown command 'frobnicate'"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        Options o;
        std::string error;
        ASSERT_EQ(ParseArgs(c.args, o, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(error.rfind(c.detail, 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(o.command, c.command);
        std::string detail;
        const auto add = [&](const std::string& s) { detail += (detail.empty() ? "" : " ") + s; };
        if (o.port) {
            add(CanonicalPortName(*o.port));
        }
        if (o.command == Command::Select) {
            add(std::to_string(o.selection));
        }
        for (const auto& s : o.mapSettings) {
            add(s);
        }
        if (o.json) {
            add("json");
        }
        if (o.watch) {
            add("watch");
        }
        if (o.command == Command::Follow) {
            add(o.rigHost);
            add(o.rigPort);
            add(o.outsideNone ? "none" : "keep");
        }
        EXPECT_EQ(detail, c.detail);
    }
}

// The window's status cases, one tick each after a tick that set every display.
TEST(CtlStatus, BytesDecodeAsTheWindowShowsThem) {
    struct Case {
        StatusByte s;
        const char* line;
    } cases[] = {
        {0x00, "switch=On band=-------- power=Low antenna=- mode=\"Disconnect All\" byte=00"},
        {0x13, "switch=On band=60M power=Normal antenna=1 mode=\"Ant 1\" byte=13"},
        {0x45, "switch=On band=30M power=Normal antenna=4 mode=\"Ant 4\" byte=45"},
        {0x5A, "switch=On band=10M power=Normal antenna=- mode=\"Disconnect All\" byte=5A"},
        {0x61, "switch=On band=160M power=Normal antenna=2 mode=\"Band Control\" byte=61"},
        {0x70, "switch=On band=-------- power=Low antenna=2 mode=- byte=70"},
        {0x7B, "switch=On band=-------- power=Normal antenna=2 mode=- byte=7B"},
        // With bit 7 set the mode bits name the antenna only: the mode of the earlier byte is
        // not the one in force.
        {0x92, "switch=On band=80M power=Normal antenna=1 mode=? byte=92"},
        {0xFE, "switch=On band=-------- power=Normal antenna=2 mode=? byte=FE"},
        {0xFF, "switch=Off band=40M power=Normal antenna=2 mode=\"Ant 2\" byte=24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << int{c.s});
        StatusView view;
        ApplyStatus(view, 0x24);  // 40M, antenna 2, "Ant 2"
        ApplyStatus(view, c.s);
        EXPECT_EQ(StatusLine(view), c.line);
    }
}

TEST(CtlStatus, WhatNoAnswerHasToldIsUnknown) {
    StatusView view;
    EXPECT_EQ(StatusLine(view), "switch=? band=? power=? antenna=? mode=? byte=?");
    ApplyStatus(view, NO_REPLY);
    EXPECT_EQ(StatusJson(view, "Com3"),
              "{\"port\":\"Com3\",\"switch\":\"Off\",\"band\":null,\"power\":null,"
              "\"antenna\":null,\"mode\":null,\"byte\":null}");
    ApplyStatus(view, 0xE6);  // band control reports antenna 6: neither antenna nor mode
    EXPECT_EQ(StatusJson(view, "Com3"),
              "{\"port\":\"Com3\",\"switch\":\"On\",\"band\":\"20M\",\"power\":\"Normal\","
              "\"antenna\":null,\"mode\":null,\"byte\":\"E6\"}");
    ApplyStatus(view, 0x76);
    EXPECT_NE(StatusJson(view, "Com3").find("\"mode\":\"\""), std::string::npos);
}

TEST(CtlMap, AnswersReadAsTheSwitchHoldsThem) {
    // Nibble 0 is no antenna, not antenna 1 as the window's rows show it; 5 to 15 connect none.
    const CommandFrame answer = {0xFA, 0x62, 0x10, 0x24, 0x3F, 0x05, 0x40, 0x06};
    const SwitchMap map = MapFromAnswer(answer);
    EXPECT_EQ(map.antenna, (std::array<int, 10>{1, 0, 2, 4, 3, 0, 0, 0, 4, 0}));
    EXPECT_EQ(MapText(map),
              "160M 1\n80M -\n60M 2\n40M 4\n30M 3\n20M -\n17M -\n15M -\n12M 4\n10M -\n"
              "mode Band Control\n");
    EXPECT_EQ(MapJson(map, "Com3"),
              "{\"port\":\"Com3\",\"map\":{\"160M\":1,\"80M\":0,\"60M\":2,\"40M\":4,\"30M\":3,"
              "\"20M\":0,\"17M\":0,\"15M\":0,\"12M\":4,\"10M\":0},\"mode\":\"Band Control\"}");
    // Stored back, the mode goes with it unchanged and none stays none.
    EXPECT_EQ(StoreFrame(map), (CommandFrame{0xFA, 0x42, 0x10, 0x24, 0x30, 0x00, 0x40, 0x06}));
    SwitchMap noMode = map;
    noMode.modeCode = 0;
    EXPECT_EQ(StoreFrame(noMode)[7], 0x00);
    EXPECT_NE(MapText(noMode).find("mode -\n"), std::string::npos);
}

TEST(CtlMap, SetArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* antennas;  // after, from 1111111111; empty: refused
    } cases[] = {
        {{"0123401234"}, "0123401234"},
        {{"160M=4", "10m=-", "20M=none", "40M=0"}, "4110101110"},
        {{"80M=2", "80M=3"}, "1311111111"},
        {{"012340123"}, ""},
        {{"0123451234"}, ""},
        {{"6M=1"}, ""},
        {{"160M=5"}, ""},
        {{"160M"}, ""},
        {{"160M=1", "bogus"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        SwitchMap map;
        map.antenna.fill(1);
        std::string error;
        const bool ok = ApplyMapSettings(map, c.args, error);
        std::string digits;
        for (int a : map.antenna) {
            digits += static_cast<char>('0' + a);
        }
        if (*c.antennas == '\0') {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(digits, "1111111111") << "a refused setting changed the map";
        } else {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(digits, c.antennas);
        }
    }
}

TEST(CtlBands, EdgesAreInclusiveAndNothingBetween) {
    for (const BandEdge& b : kBandEdges) {
        SCOPED_TRACE(GetBandName(b.bandCode));
        EXPECT_EQ(BandCodeForFrequency(b.lowHz), b.bandCode);
        EXPECT_EQ(BandCodeForFrequency(b.highHz), b.bandCode);
        EXPECT_EQ(BandCodeForFrequency(b.lowHz - 1), 0);
        EXPECT_EQ(BandCodeForFrequency(b.highHz + 1), 0);
    }
    EXPECT_EQ(BandCodeForFrequency(14'074'000), 6);
    EXPECT_EQ(BandCodeForFrequency(5'357'000), 3);
    EXPECT_EQ(BandCodeForFrequency(50'313'000), 0);
    EXPECT_EQ(BandCodeForFrequency(145'000'000), 0);
    EXPECT_EQ(BandCodeForFrequency(0), 0);
}

TEST(CtlRig, Answers) {
    std::int64_t hz = 0;
    EXPECT_TRUE(ParseFrequency("14074000", hz));
    EXPECT_EQ(hz, 14'074'000);
    EXPECT_TRUE(ParseFrequency("7100000.000000", hz));
    EXPECT_EQ(hz, 7'100'000);
    for (const char* bad : {"", "RPRT -1", "-5", "14074000 Hz", "abc", "1e13"}) {
        EXPECT_FALSE(ParseFrequency(bad, hz)) << bad;
    }
    std::string host;
    std::string port;
    ASSERT_TRUE(SplitHostPort("shack.example:4532", host, port));
    EXPECT_EQ(host + " " + port, "shack.example 4532");
    for (const char* bad : {"::1:4532", "[::1]4532", ":4532", "host:", "host:0", "host:x1"}) {
        EXPECT_FALSE(SplitHostPort(bad, host, port)) << bad;
    }
}

// follow --n1mm [PORT]: the port is optional and never an option that follows.
TEST(CtlArgs, FollowFromPackets) {
    struct Case {
        std::vector<std::string> args;
        std::string detail;  // "PORT LISTEN RADIO", or the error's start
    } cases[] = {
        {{"follow", "--n1mm"}, "12060 - 0"},
        {{"follow", "--n1mm", "12061"}, "12061 - 0"},
        {{"follow", "--n1mm=12062", "--radio", "2"}, "12062 - 2"},
        {{"follow", "--n1mm", "--radio", "2"}, "12060 - 2"},
        {{"follow", "--radio=1", "--n1mm", "--listen", "127.0.0.1"}, "12060 127.0.0.1 1"},
        {{"follow", "--n1mm", "12060", "--outside", "none", "--listen=::1"}, "12060 ::1 0"},
        {{"follow", "--n1mm", "70000"}, "--n1mm takes a UDP port"},
        {{"follow", "--n1mm=x"}, "--n1mm takes a UDP port"},
        {{"follow", "--n1mm", "x"}, "follow takes no argument 'x'"},
        {{"follow", "--n1mm", "--rig", "h:1"}, "follow takes --rig or --n1mm, not both"},
        {{"follow", "--rig", "h:1", "--n1mm", "12060"}, "follow takes --rig or --n1mm, not both"},
        {{"follow", "--rig", "h:1", "--radio", "2"}, "--radio goes with --n1mm"},
        {{"follow", "--rig", "h:1", "--listen", "::"}, "--listen goes with --n1mm"},
        {{"follow", "--n1mm", "--radio", "0"}, "--radio takes a radio number"},
        {{"follow", "--n1mm", "--radio"}, "--radio needs a value"},
        {{"follow", "--n1mm", "--listen="}, "--listen needs an address"},
        {{"status", "--n1mm"}, "--n1mm is not an option of status"},
        {{"status", "--radio", "1"}, "--radio is not an option of status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Options o;
        std::string error;
        if (!ParseArgs(c.args, o, error)) {
            EXPECT_EQ(error.rfind(c.detail, 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(o.command, Command::Follow);
        ASSERT_TRUE(o.n1mmPort);
        EXPECT_EQ(*o.n1mmPort + " " + (o.listenAddress.empty() ? "-" : o.listenAddress) + " " +
                      std::to_string(o.radio),
                  c.detail);
    }
}

}  // namespace
}  // namespace ctl
